/*
 * Turns package lists into dictionaries and edits the local list through a pugixml document. Each
 * read parses into a document of its own and goes through Entries, which refuses anything but
 * elements under the root. Edits share the one document in ListState: UpdateLocalList loads it
 * when none is held, ApplyRecord, Remove and ApplyVersion change it in memory, and Save writes it
 * out whole. That document is not compared with the file again, so code that replaces the file has
 * to drop it, or the next save would write the old entries back.
 */
#include "hotfix/LoadXmlTools.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <pugixml.hpp>
#include <sstream>
#include <unordered_map>

#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/core/Text.h"
#include "engine/io/Application.h"
#include "engine/io/AtomicFile.h"
#include "engine/io/LocalFile.h"
#include "hotfix/Excerpt.h"

namespace {

constexpr char kRoot[] = "PackageConfig";
constexpr char kType[] = "ResourceType";
constexpr char kName[] = "ResourceName";
constexpr char kMd5[] = "ResourceMD5";
constexpr char kSize[] = "ResourceSize";

// Comments and processing instructions are kept as nodes so that the read can refuse them,
// as a list with anything but elements under its root is not one we wrote.
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_comments | pugi::parse_pi;

// The game's list state: its paths (read from the application the first time), the document
// kept between edits and the last resource version read.
struct ListState {
  std::optional<std::string> persistent;
  std::string temp;
  // Null until the first edit loads the list, and again once the file was replaced outside an
  // edit.
  std::unique_ptr<pugi::xml_document> doc;
  std::string resVersion;
};

ListState& TheLists() {
  return engine::GameSlot<ListState>();
}

const ListState& GetPaths() {
  ListState& s = TheLists();
  if (!s.persistent) {
    std::string persistent = engine::Application::PersistentDataPath();  // may raise: nothing kept
    // `persistent` doubles as the mark that both paths are known, so it is set last: if building
    // `temp` raises, the next call starts over.
    s.temp = persistent + "/PackageConfig.xml";
    s.persistent = std::move(persistent);
  }
  return s;
}

// Matches anywhere in the name, so "ResVersion" and "ui/resversion_a" both count as version
// entries and neither can name a bundle.
bool ContainsResVersion(std::string_view name) {
  return engine::text::ContainsIgnoreCase(name, "resversion");
}

const char* KindName(pugi::xml_node_type type) {
  switch (type) {
    case pugi::node_pcdata:
      return "text";
    case pugi::node_cdata:
      return "CDATA section";
    case pugi::node_comment:
      return "comment";
    case pugi::node_pi:
      return "processing instruction";
    case pugi::node_declaration:
      return "declaration";
    case pugi::node_doctype:
      return "document type";
    default:
      return "node";
  }
}

// load_buffer copies the bytes, so `doc` stays valid after the caller's buffer is gone; Load
// relies on this when it passes a temporary string. The encoding is fixed to UTF-8 instead of
// being detected.
void Parse(pugi::xml_document& doc, std::string_view bytes, const std::string& source) {
  const pugi::xml_parse_result r =
      doc.load_buffer(bytes.data(), bytes.size(), kParseFlags, pugi::encoding_utf8);
  if (!r) {
    throw PackageListError("package list " + source + " is not valid XML: " + r.description() +
                           " at byte " + std::to_string(r.offset));
  }
}

// A missing file is an error here; callers for which it is normal test for existence first.
std::string ReadList(const std::string& path) {
  std::string bytes;
  if (const int err = engine::io::ReadLocalFile(path, bytes); err != 0) {
    throw PackageListError("cannot read package list " + path + ": " + std::strerror(err));
  }
  return bytes;
}

void Load(pugi::xml_document& doc, const std::string& path) {
  Parse(doc, ReadList(path), path);
}

// The node returned is only a handle into `doc` and must not outlive it.
pugi::xml_node Root(const pugi::xml_document& doc, const std::string& path) {
  pugi::xml_node root = doc.child(kRoot);
  if (!root) throw PackageListError("package list " + path + " has no PackageConfig element");
  return root;
}

// The root, once every child of it is known to be an element.
pugi::xml_node Entries(const pugi::xml_document& doc, const std::string& source) {
  pugi::xml_node root = Root(doc, source);
  // The default parse flags drop text made only of white space, so line breaks and indentation
  // between entries do not trip this check. Comments outside the root are not looked at.
  for (pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element) {
      throw PackageListError("package list " + source + ": a " + KindName(child.type()) +
                             " among the entries of PackageConfig");
    }
  }
  return root;
}

// Has the root element already, so Root finds it and later records can be appended.
constexpr char kEmptyList[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<PackageConfig>\n</PackageConfig>\n";

}  // namespace

std::string& LoadXmlTools::resVersion() {
  return TheLists().resVersion;
}

const std::string& LoadXmlTools::persistent_path() {
  return *GetPaths().persistent;
}

const std::string& LoadXmlTools::tempPath() {
  return GetPaths().temp;
}

std::unique_ptr<pugi::xml_document>& LoadXmlTools::m_xml() {
  return TheLists().doc;
}

XmlDictionary LoadXmlTools::GetXmlInfo(const std::string& path) {
  std::error_code ec;
  // With an error code, exists() answers false when the check itself fails, so that case gives an
  // empty dictionary too.
  if (!std::filesystem::exists(path, ec)) return {};
  return ReadXmlInfo(ReadList(path), path);
}

bool LoadXmlTools::ReplaceUnreadableLocalList() {
  const std::string& path = tempPath();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return false;
  // A trial read into a throwaway document, with the same checks UpdateLocalList makes when it
  // loads the list. A file that cannot be opened counts as unreadable just like broken XML, as
  // ReadList raises the same error type.
  try {
    pugi::xml_document doc;
    Load(doc, path);
    Entries(doc, path);
    return false;
  } catch (const PackageListError& e) {
    engine::Log::Error(std::string("hot update: the local package list cannot be read (") +
                       e.what() +
                       "); it starts again empty, and every bundle is checked against the "
                       "bundle store");
  }
  engine::io::WriteFileAtomically(path, kEmptyList);
  // A document held from before would bring the replaced entries back at the next save.
  m_xml().reset();
  return true;
}

// Besides filling the dictionary, this sets the shared resVersion() when the list carries a
// version; a list without one leaves the value of an earlier read. A missing attribute reads as
// "", so an entry without a name is refused below as unsafe.
XmlDictionary LoadXmlTools::ReadXmlInfo(std::string_view bytes, const std::string& source) {
  XmlDictionary dic;
  pugi::xml_document doc;
  Parse(doc, bytes, source);
  for (pugi::xml_node child : Entries(doc, source).children()) {
    if (std::string_view(child.attribute(kType).value()) != m_platformType) continue;
    std::string name = child.attribute(kName).value();
    std::string md5 = child.attribute(kMd5).value();
    std::string size = child.attribute(kSize).value();
    // Tested before the name check and the dictionary, so a version entry is never taken for a
    // bundle. With several of them the last one wins.
    if (ContainsResVersion(name)) {
      resVersion() = std::move(md5);
      continue;
    }
    if (!IsSafeResourceName(name)) {
      engine::Log::Error(
          "package list " + source + ": refused the entry \"" + hotfix::Excerpt(name) +
          "\": a bundle name must be a relative path without a \"..\" segment or \"\\\"");
      continue;
    }
    // A repeated name keeps its first place in the order but takes the later digest and size.
    if (const XmlClass* old = dic.Find(name)) {
      engine::Log::Error("wft 居然有一样的key");
      engine::Log::Error("old...... key..." + name + "   ||   " + old->md5);
      // Copied for the log line below, because `md5` is moved from in between.
      const std::string newMd5 = md5;
      dic.Set(name, XmlClass(std::move(md5), std::move(size)));
      engine::Log::Error("new...... key..." + name + "   ||   " + newMd5);
    } else {
      dic.Set(std::move(name), XmlClass(std::move(md5), std::move(size)));
    }
  }
  return dic;
}

namespace {

// Only the comma is required: "ab12," passes and gives an empty size.
void CheckValue(const std::string& value) {
  if (value.find(',') == std::string::npos) {
    throw engine::ArgumentError("a package list value must be \"digest,size\", got \"" + value +
                                "\"");
  }
}

}  // namespace

namespace {

// The list's entries of this platform by name (the first of a name, as the edits always took).
using EntryIndex = std::unordered_map<std::string, pugi::xml_node>;

EntryIndex IndexOf(pugi::xml_node root) {
  EntryIndex index;
  for (pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    if (std::string_view(child.attribute(kType).value()) != LoadXmlTools::m_platformType) continue;
    // emplace leaves a key that is already there alone, which is what makes the first entry win.
    index.emplace(child.attribute(kName).value(), child);
  }
  return index;
}

// Updates the entry of the record's name in place, or appends one.
void ApplyRecord(pugi::xml_node root, EntryIndex& index, const LoadXmlTools::Record& record) {
  // "ab12,2048,x" gives the digest "ab12" and the size "2048"; what follows a second comma is
  // dropped. CheckValue must have run before: without a comma, npos + 1 wraps to 0 and the whole
  // value would become both digest and size.
  const size_t comma = record.attributeValue.find(',');
  const std::string md5 = record.attributeValue.substr(0, comma);
  std::string size = record.attributeValue.substr(comma + 1);
  if (const size_t more = size.find(','); more != std::string::npos) size.resize(more);

  if (auto it = index.find(record.resourceName); it != index.end()) {
    pugi::xml_node child = it->second;
    auto set = [&child](const char* name, const std::string& value) {
      pugi::xml_attribute a = child.attribute(name);
      if (!a) a = child.append_attribute(name);
      a.set_value(value.c_str());
    };
    set(record.attributeName.c_str(), md5);
    set(kSize, size);
    return;
  }
  pugi::xml_node e = root.append_child("PackageInfo");
  e.append_attribute(kType).set_value(std::string(LoadXmlTools::m_platformType).c_str());
  e.append_attribute(kName).set_value(record.resourceName.c_str());
  e.append_attribute(record.attributeName.c_str()).set_value(md5.c_str());
  e.append_attribute(kSize).set_value(size.c_str());
  // Indexed at once, so a later record of the same name in this batch updates the new element
  // instead of appending a second one.
  index.emplace(record.resourceName, e);
}

}  // namespace

// Needs a loaded document. The text is built completely in memory before the file is touched.
void LoadXmlTools::Save() {
  std::ostringstream out;
  m_xml()->save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  engine::io::WriteFileAtomically(tempPath(), out.str());
}

void LoadXmlTools::SetLocalXmlAttributeValue(const std::string& resourceName,
                                             const std::string& attributeName,
                                             const std::string& attributeValue) {
  SetLocalXmlAttributeValues({Record{resourceName, attributeName, attributeValue}});
}

void LoadXmlTools::SetLocalXmlAttributeValues(const std::vector<Record>& records) {
  UpdateLocalList({records, {}, {}});
}

void LoadXmlTools::Remove(const std::string& name) {
  pugi::xml_node root = Root(*m_xml(), tempPath());
  for (pugi::xml_node child = root.first_child(); child;) {
    // Taken before the removal, which destroys `child` and its link to the next node. The loop
    // goes on after a match so that duplicates go as well.
    pugi::xml_node next = child.next_sibling();
    if (child.type() == pugi::node_element &&
        std::string_view(child.attribute(kType).value()) == m_platformType &&
        name == child.attribute(kName).value()) {
      root.remove_child(child);
    }
    child = next;
  }
}

void LoadXmlTools::ApplyVersion(const std::string& version) {
  pugi::xml_node root = Root(*m_xml(), tempPath());
  // The last entry that carries it, as a read takes the last one.
  pugi::xml_node found;
  for (pugi::xml_node child : root.children()) {
    if (child.type() == pugi::node_element &&
        std::string_view(child.attribute(kType).value()) == m_platformType &&
        ContainsResVersion(child.attribute(kName).value())) {
      found = child;
    }
  }
  if (!found) {
    found = root.prepend_child("PackageInfo");
    found.append_attribute(kType).set_value(std::string(m_platformType).c_str());
    found.append_attribute(kName).set_value("ResVersion");
    // Added empty to hold its place before the size; the value is set below, on the path shared
    // with an existing entry.
    found.append_attribute(kMd5);
    found.append_attribute(kSize).set_value("0");
  }
  pugi::xml_attribute a = found.attribute(kMd5);
  if (!a) a = found.append_attribute(kMd5);
  a.set_value(version.c_str());
}

void LoadXmlTools::UpdateLocalList(const ListUpdate& update) {
  std::error_code ec;
  if (!std::filesystem::exists(tempPath(), ec)) return;
  if (!m_xml()) {
    // Loaded into a local document and handed over only after both checks pass, so a failed load
    // leaves nothing held and the next call tries again.
    auto doc = std::make_unique<pugi::xml_document>();
    Load(*doc, tempPath());
    Entries(*doc, tempPath());
    m_xml() = std::move(doc);
  }
  // Stands after the load, so an empty update still raises for a list that cannot be read, but
  // writes nothing.
  if (update.records.empty() && update.removed.empty() && update.resVersion.empty()) return;
  // Every value is checked before the kept document changes, so a refused batch leaves
  // nothing half-applied in it.
  for (const Record& r : update.records) CheckValue(r.attributeValue);
  // One look at the list for the whole batch: an update of thousands of bundles would
  // otherwise search the list once per record.
  pugi::xml_node root = Root(*m_xml(), tempPath());
  EntryIndex index = IndexOf(root);
  for (const Record& r : update.records) ApplyRecord(root, index, r);
  // Removals follow the records because they destroy nodes that `index` still points to. A name
  // that is both recorded and removed ends up gone.
  for (const std::string& name : update.removed) Remove(name);
  if (!update.resVersion.empty()) ApplyVersion(update.resVersion);
  Save();
}

void LoadXmlTools::ForgetLocalList() {
  m_xml().reset();
}

// Reads the file itself, not the held document, and leaves resVersion() untouched. The last
// version entry counts, as in ReadXmlInfo.
std::string LoadXmlTools::LocalVersion() {
  std::error_code ec;
  if (!std::filesystem::exists(tempPath(), ec)) return "";
  pugi::xml_document doc;
  Load(doc, tempPath());
  std::string version;
  for (pugi::xml_node child : Entries(doc, tempPath()).children()) {
    if (std::string_view(child.attribute(kType).value()) == m_platformType &&
        ContainsResVersion(child.attribute(kName).value())) {
      version = child.attribute(kMd5).value();
    }
  }
  return version;
}
