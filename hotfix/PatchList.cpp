/*
 * Turns a patch list into JSON text and back, looks up a patch in it and builds the relative path
 * of a patch file. Reading is all or nothing: one bad entry raises an error and no partial list is
 * returned. The field readers check presence and type before taking a value, and bring digests to
 * lower case, which the lookup relies on.
 */
#include "hotfix/PatchList.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "engine/core/Text.h"
#include "hotfix/PackageList.h"

namespace hotfix {
namespace {

using nlohmann::json;

bool IsMd5(const std::string& s) {
  if (s.size() != 32) return false;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string Text(const json& e, const char* key) {
  const auto it = e.find(key);
  if (it == e.end() || !it->is_string()) {
    throw PatchListError(std::string("a patch entry has no text \"") + key + "\"");
  }
  return it->get<std::string>();
}

uint64_t Size(const json& e, const char* key) {
  const auto it = e.find(key);
  // The JSON library types -1 as signed and 5.0 as floating point, so both are refused here.
  if (it == e.end() || !it->is_number_unsigned() || it->get<uint64_t>() > kMaxBundleBytes) {
    throw PatchListError(std::string("a patch entry has no size \"") + key + "\"");
  }
  return it->get<uint64_t>();
}

std::string Digest(const json& e, const char* key) {
  std::string s = Text(e, key);
  if (!IsMd5(s)) throw PatchListError(std::string("a patch entry's \"") + key + "\" is no MD5");
  return engine::text::ToLower(std::move(s));
}

}  // namespace

const PatchEntry* PatchList::Find(std::string_view name, std::string_view from,
                                  std::string_view to) const {
  const std::string f = engine::text::ToLower(std::string(from));
  const std::string t = engine::text::ToLower(std::string(to));
  // Only the arguments were lowered, so entries filled in by code must already hold lower-case
  // digests to be found. The first match wins when entries repeat.
  for (const PatchEntry& p : patches) {
    if (p.name == name && p.from == f && p.to == t) return &p;
  }
  return nullptr;
}

std::string PatchListToText(const PatchList& list) {
  json patches = json::array();
  for (const PatchEntry& p : list.patches) {
    patches.push_back({{"name", p.name},
                       {"from", p.from},
                       {"to", p.to},
                       {"size", p.size},
                       {"patch", p.patch},
                       {"patchSize", p.patchSize}});
  }
  // The library sorts object keys, so the text does not follow the order written above. A name
  // that is not valid UTF-8 makes dump throw the library's own exception.
  return json{{"format", kPatchListFormat}, {"patches", std::move(patches)}}.dump(1) + "\n";
}

PatchList PatchListFromText(std::string_view text) {
  // With exceptions turned off, malformed text gives a discarded value, which becomes a
  // PatchListError below.
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    throw PatchListError("the patch list is no JSON object");
  const auto format = doc.find("format");
  if (format == doc.end() || !format->is_number_integer() ||
      format->get<int64_t>() != kPatchListFormat) {
    throw PatchListError("the patch list is of a format this host does not know");
  }
  const auto patches = doc.find("patches");
  if (patches == doc.end() || !patches->is_array()) {
    throw PatchListError("the patch list has no \"patches\" array");
  }
  PatchList list;
  for (const json& e : *patches) {
    if (!e.is_object()) throw PatchListError("a patch entry is no JSON object");
    PatchEntry p;
    p.name = Text(e, "name");
    // The name becomes part of a path in PatchFilePath, which does no check of its own.
    if (!IsSafeResourceName(p.name)) {
      throw PatchListError("a patch entry names the bundle \"" + p.name +
                           "\", which could leave the bundle store");
    }
    p.from = Digest(e, "from");
    p.to = Digest(e, "to");
    p.size = Size(e, "size");
    p.patch = Digest(e, "patch");
    p.patchSize = Size(e, "patchSize");
    list.patches.push_back(std::move(p));
  }
  return list;
}

std::string PatchFilePath(std::string_view platform, const PatchEntry& entry) {
  return "Patches/" + std::string(platform) + "/" + entry.name + "." + entry.from + "." + entry.to +
         ".patch";
}

}  // namespace hotfix
