// One section of an INI file: its name as written between the brackets, and its pairs with
// exact, case-sensitive keys.
#pragma once

#include <map>
#include <string>

namespace FileExtension {

class IniContent {
 public:
  explicit IniContent(std::string section);

  const std::string& Section() const { return _section; }
  // Adds the pair, or replaces the value of an existing key.
  void AddProperty(const std::string& key, const std::string& value);
  std::string GetProperty(const std::string& key, const std::string& defaultValue) const;

 private:
  std::string _section;
  std::map<std::string, std::string, std::less<>> _properties;
};

}  // namespace FileExtension
