// Package lists: the XML files that name every downloadable bundle with its digest and size.
//
//   <PackageConfig>
//     <PackageInfo ResourceType="Android" ResourceName="ui/main" ResourceMD5="..."
//     ResourceSize="8192"/> <PackageInfo ResourceType="Android" ResourceName="ResVersion"
//     ResourceMD5="10002" ResourceSize="0"/>
//   </PackageConfig>
//
// A read gives an XmlDictionary: "ResourceName" -> XmlClass, enumerated in the order in which
// each name first appeared (the update downloads in that order). Digests are compared as text;
// sizes stay text until a changed entry's size is summed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/core/Errors.h"

// A list that cannot be read: not XML, no "PackageConfig" root, or a child of the root that is
// not an element.
class PackageListError : public engine::Exception {
 public:
  using engine::Exception::Exception;
};

class XmlClass {
 public:
  XmlClass() = default;
  XmlClass(std::string md5, std::string size) : md5(std::move(md5)), size(std::move(size)) {}

  std::string md5;
  std::string size;

  bool operator==(const XmlClass&) const = default;
};

// An ordered dictionary with ordinal (case-sensitive) keys. Replacing a value keeps the key's
// first position.
class XmlDictionary {
 public:
  using Entry = std::pair<std::string, XmlClass>;

  size_t Count() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }
  bool ContainsKey(std::string_view key) const;
  // Null when absent.
  const XmlClass* Find(std::string_view key) const;
  // Adds at the end, or replaces in place; returns true when the key was new.
  bool Set(std::string key, XmlClass value);
  void Clear();

  const std::vector<Entry>& Entries() const { return entries_; }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> index_;
};

// Whether a "ResourceName" may name a file below the bundle store: not empty, not absolute,
// no ".." segment, no backslash, no NUL. A name that fails this never reaches the file system.
bool IsSafeResourceName(std::string_view name);
// Whether one of the '/'-separated segments of `path` is "..".
bool HasParentSegment(std::string_view path);

// The largest "ResourceSize" taken as a size: more than any bundle of a phone's content, and
// well inside the range where a double counts bytes exactly.
inline constexpr uint64_t kMaxBundleBytes = uint64_t{1} << 40;

// An entry's "ResourceSize" as a byte count: a whole number from 0 to kMaxBundleBytes
// (surrounding blanks allowed). Raises PackageListError naming the entry otherwise.
uint64_t ParseBundleSize(std::string_view name, std::string_view text);
