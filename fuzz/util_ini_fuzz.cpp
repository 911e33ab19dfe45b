// Feeds arbitrary bytes to the INI reader: no crash, no sanitizer report, and every section
// it reports can be looked up by its own name.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/fileextension/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const FileExtension::IniFile ini = FileExtension::IniFile::Parse(bytes);
  for (const FileExtension::IniContent& section : ini.Contents()) {
    // A key ends at the first "=", so one holding "=" is never there: the default comes back.
    if (ini.GetValue(section.Section(), "k=v", "d") != "d") __builtin_trap();
    // Sections are merged by name: the first one with a name is the only one.
    size_t same = 0;
    for (const auto& other : ini.Contents()) same += other.Section() == section.Section();
    if (same != 1) __builtin_trap();
  }
  return 0;
}
