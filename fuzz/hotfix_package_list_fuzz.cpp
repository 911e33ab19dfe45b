// Any bytes as a package list: the reader either refuses them with a PackageListError or gives
// a dictionary whose every name may name a file below the bundle store, and that reads back
// the same when written out again (the local list is rewritten from what was read); every
// size is either a byte count or refused with a PackageListError.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "engine/core/Log.h"
#include "engine/core/Text.h"
#include "hotfix/LoadXmlTools.h"
#include "hotfix/PackageList.h"

namespace {

// The dictionary as a list again, through the same XML library the local list is saved with.
std::string Written(const XmlDictionary& dic) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("PackageConfig");
  for (const auto& [name, entry] : dic) {
    pugi::xml_node e = root.append_child("PackageInfo");
    e.append_attribute("ResourceType").set_value("Android");
    e.append_attribute("ResourceName").set_value(name.c_str());
    e.append_attribute("ResourceMD5").set_value(entry.md5.c_str());
    e.append_attribute("ResourceSize").set_value(entry.size.c_str());
  }
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine::Log::SetHandler(&engine::Log::Silent);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  XmlDictionary dic;
  try {
    dic = LoadXmlTools::ReadXmlInfo(bytes, "fuzz");
  } catch (const PackageListError& e) {
    if (std::string_view(e.what()).empty()) std::abort();  // a refusal always says why
    return 0;
  }
  for (const auto& [name, entry] : dic) {
    if (!IsSafeResourceName(name) || HasParentSegment(name)) std::abort();
    if (engine::text::ContainsIgnoreCase(name, "resversion")) std::abort();
    try {
      if (ParseBundleSize(name, entry.size) > kMaxBundleBytes) std::abort();
    } catch (const PackageListError&) {
    }
  }
  const XmlDictionary again = LoadXmlTools::ReadXmlInfo(Written(dic), "again");
  if (again.Entries() != dic.Entries()) std::abort();
  return 0;
}
