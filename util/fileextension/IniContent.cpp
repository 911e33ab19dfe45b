/*
 * Keeps one section's pairs in an ordered map; lookups never insert, and a key stored with an
 * empty value returns that, not the default.
 */
#include "util/fileextension/IniContent.h"

namespace FileExtension {

IniContent::IniContent(std::string section) : _section(std::move(section)) {}

void IniContent::AddProperty(const std::string& key, const std::string& value) {
  _properties[key] = value;
}

std::string IniContent::GetProperty(const std::string& key, const std::string& defaultValue) const {
  auto it = _properties.find(key);
  return it == _properties.end() ? defaultValue : it->second;
}

}  // namespace FileExtension
