// IniFile: a read-only INI configuration file, parsed whole by Load and never changed after.
//
// Lines are split as a text reader splits them (LF, CR LF or a lone CR), decoded as UTF-8
// unless a byte-order mark says UTF-16 or UTF-32, and trimmed of white space at both ends.
// ";" starts a comment anywhere in a line, values included. "[name]" opens (or reopens) a
// section; "key=value" with the "=" after the first character is a pair, both sides taken
// exactly. A pair before the first section header has no section and is ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/fileextension/IniContent.h"

namespace FileExtension {

class IniFile {
 public:
  // Nothing when no file exists at `path` or its extension is not exactly ".ini". A file
  // that exists but cannot be read raises engine::IoError.
  static std::optional<IniFile> Load(const std::string& path);
  // Parses INI text already in memory (the bytes of a file, byte-order mark included).
  static IniFile Parse(std::string_view bytes);

  // The value of `key` in the first section named exactly `section`, else `defaultValue`.
  std::string GetValue(const std::string& section, const std::string& key,
                       const std::string& defaultValue) const;

  // The sections in order of first appearance.
  const std::vector<IniContent>& Contents() const { return _contents; }

 private:
  IniFile() = default;
  std::vector<IniContent> _contents;
};

}  // namespace FileExtension
