// Reader and writer of package lists (PackageList.h has the format).
//
// Reading accepts any element name under "PackageConfig" and keeps only the entries of this
// platform ("Android", compared exactly). An entry whose name contains "resversion" in any
// letter case carries the list's resource version in its digest attribute instead of naming a
// bundle. A name that could leave the bundle store (IsSafeResourceName) is skipped with an
// engine error, so no later step ever builds a path or an address from it.
//
// Writing touches only the local list (persistent + "/PackageConfig.xml"). The first write
// loads it into a document that every later write of the process reuses; each save goes
// through a temporary file renamed over the list, so a crash leaves the old list or the new
// one, never a torn one. An update removes the entries of bundles its content no longer lists
// (their files leave the store with them), and records the installed content version in the
// list's resource version entry. Main-thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hotfix/PackageList.h"

namespace pugi {
class xml_document;
}

class LoadXmlTools {
 public:
  static constexpr std::string_view m_platformPath = "Android/";  // not read by the host
  static constexpr std::string_view m_platformType = "Android";

  // The game's persistent data folder, read from the application the first time it is needed.
  static const std::string& persistent_path();
  // persistent + "/PackageConfig.xml": the only file ever written.
  static const std::string& tempPath();
  // The resource version of the last list the game read ("" until one carried it).
  static std::string& resVersion();
  int m_downLoadCount = 0;  // not read by the host

  // The dictionary of the list at `path`; empty when no file is there. Raises PackageListError
  // for a list that cannot be read.
  static XmlDictionary GetXmlInfo(const std::string& path);
  // The same for a list's bytes; `source` names it in errors.
  static XmlDictionary ReadXmlInfo(std::string_view bytes, const std::string& source);

  // The local list is the only record of what is installed, and a crash or a full disk can
  // leave it torn. One that cannot be read is replaced by an empty list (with one engine
  // error); true when that happened, and the caller then knows nothing of what is installed
  // except what the bundle store itself holds. Raises engine::IoError when the empty list
  // cannot be written.
  static bool ReplaceUnreadableLocalList();

  // Records one entry in the local list: `attributeValue` is "digest,size"; `attributeName`
  // receives the digest, "ResourceSize" the size. Updates the first matching entry in place or
  // appends a "PackageInfo" element, then saves. Does nothing when the local list is missing.
  // Raises PackageListError when the list cannot be read, engine::ArgumentError for a value
  // without ',' and engine::IoError when the save fails.
  static void SetLocalXmlAttributeValue(const std::string& resourceName,
                                        const std::string& attributeName,
                                        const std::string& attributeValue);

  struct Record {
    std::string resourceName;
    std::string attributeName;
    std::string attributeValue;
  };
  // The same for many entries, in order, with one save at the end: the file ends exactly as
  // after one SetLocalXmlAttributeValue per record, without rewriting it once per entry.
  static void SetLocalXmlAttributeValues(const std::vector<Record>& records);

  // What one install changes in the local list, saved at once.
  struct ListUpdate {
    std::vector<Record> records;
    std::vector<std::string> removed;  // every entry of these names goes
    std::string resVersion;            // "" = the resource version entry stays as it is
  };
  // Applies `update` as SetLocalXmlAttributeValues does: the records in order, then the
  // removals, then the version (into the entry whose name contains "resversion", or a new
  // "ResVersion" entry); one save. Raises as SetLocalXmlAttributeValues does.
  static void UpdateLocalList(const ListUpdate& update);
  // The local list file was replaced by other means (the last good content restored): the next
  // write reads it again.
  static void ForgetLocalList();
  // The resource version the local list records: the installed content version ("" when the
  // list has none, or there is no list). Raises PackageListError for a list that cannot be read.
  static std::string LocalVersion();

 private:
  static std::unique_ptr<pugi::xml_document>& m_xml();
  static void Remove(const std::string& name);
  static void ApplyVersion(const std::string& version);
  static void Save();
};
