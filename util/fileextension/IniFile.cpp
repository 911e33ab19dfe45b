/*
 * Turns the bytes of an INI file into sections that can be searched by name. Load checks the path,
 * reads the whole file in binary and passes it to Parse, which has Decode produce UTF-8 and then
 * walks the text line by line. A header selects the current section, and the pairs that follow go
 * into it. Parsing reports no errors for bad content: broken UTF-16 or UTF-32 becomes U+FFFD, and
 * lines that are neither header nor pair are skipped.
 */
#include "util/fileextension/IniFile.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/core/Errors.h"

namespace FileExtension {
namespace {

void AppendUtf8(std::string& out, uint32_t cp) {
  // Surrogates and values above U+10FFFF have no UTF-8 form, so they are replaced before the
  // length is chosen.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // Three bytes carry 4, 6 and 6 bits: U+4E2D becomes E4 B8 AD.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string FromUtf16(std::string_view b, bool bigEndian) {
  std::string out;
  out.reserve(b.size());
  // Reads two bytes at i, so each caller first checks that i + 1 is inside the input.
  auto unit = [&](size_t i) {
    const auto hi = static_cast<uint8_t>(b[bigEndian ? i : i + 1]);
    const auto lo = static_cast<uint8_t>(b[bigEndian ? i + 1 : i]);
    return static_cast<uint32_t>(hi << 8 | lo);
  };
  size_t i = 0;
  for (; i + 1 < b.size(); i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
      const uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra
        // step of 2 skips the low half, which is already used.
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    AppendUtf8(out, u);  // a lone surrogate becomes U+FFFD there
  }
  if (i < b.size()) AppendUtf8(out, 0xFFFD);  // a dangling odd byte
  return out;
}

std::string FromUtf32(std::string_view b, bool bigEndian) {
  std::string out;
  out.reserve(b.size());
  size_t i = 0;
  for (; i + 3 < b.size(); i += 4) {
    uint32_t cp = 0;
    for (int k = 0; k < 4; ++k) {
      // The most significant byte is taken first in either order: little-endian 41 00 00 00 is
      // read from its last byte back and gives U+0041.
      const auto byte = static_cast<uint8_t>(b[i + (bigEndian ? k : 3 - k)]);
      cp = cp << 8 | byte;
    }
    AppendUtf8(out, cp);
  }
  // One to three leftover bytes become a single replacement character.
  if (i < b.size()) AppendUtf8(out, 0xFFFD);
  return out;
}

// The text as UTF-8, the byte-order mark choosing the encoding and removed; no mark means
// UTF-8, whose bytes are kept as they are.
std::string Decode(std::string_view b) {
  auto starts = [&](std::string_view mark) { return b.substr(0, mark.size()) == mark; };
  using namespace std::string_view_literals;
  if (starts("\xEF\xBB\xBF"sv)) return std::string(b.substr(3));
  // Must be tested before the UTF-16 mark FF FE, which is also how this one begins; otherwise
  // UTF-32 text would be decoded as UTF-16.
  if (starts("\xFF\xFE\x00\x00"sv)) return FromUtf32(b.substr(4), false);
  if (starts("\x00\x00\xFE\xFF"sv)) return FromUtf32(b.substr(4), true);
  if (starts("\xFF\xFE"sv)) return FromUtf16(b.substr(2), false);
  if (starts("\xFE\xFF"sv)) return FromUtf16(b.substr(2), true);
  return std::string(b);
}

// Length of the white-space code point (as a text reader's Trim sees white space: ASCII
// controls 9-13, space, and the Unicode space separators) that begins at `s`, or 0.
size_t SpaceAt(std::string_view s) {
  if (s.empty()) return 0;
  const auto c0 = static_cast<uint8_t>(s[0]);
  if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0D)) return 1;
  if (s.size() >= 2 && c0 == 0xC2) {
    const auto c1 = static_cast<uint8_t>(s[1]);
    return (c1 == 0x85 || c1 == 0xA0) ? 2 : 0;
  }
  if (s.size() < 3) return 0;
  const auto c1 = static_cast<uint8_t>(s[1]);
  const auto c2 = static_cast<uint8_t>(s[2]);
  if (c0 == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
  if (c0 == 0xE2 && c1 == 0x80 &&
      ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) {
    return 3;  // U+2000..200A, U+2028, U+2029, U+202F
  }
  if (c0 == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
  if (c0 == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  return 0;
}

// Tries the last 1, 2 and 3 bytes, and cuts only when a white-space code point fills them exactly.
// For "x" followed by C2 A0, the lone A0 does not match but the pair does.
std::string_view TrimEnd(std::string_view s) {
  for (;;) {
    size_t cut = 0;
    // A white-space code point is 1 to 3 bytes long.
    for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
      if (SpaceAt(s.substr(s.size() - n)) == n) {
        cut = n;
        break;
      }
    }
    if (cut == 0) return s;
    s.remove_suffix(cut);
  }
}

std::string_view Trim(std::string_view s) {
  while (size_t n = SpaceAt(s)) s.remove_prefix(n);
  return TrimEnd(s);
}

// "[]" passes too and names a section with an empty name.
bool IsHeader(std::string_view s) {
  return s.size() >= 2 && s.front() == '[' && s.back() == ']';
}

}  // namespace

IniFile IniFile::Parse(std::string_view bytes) {
  IniFile ini;
  const std::string text = Decode(bytes);
  IniContent* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line = Trim(std::string_view(text).substr(pos, end - pos));
    const bool crlf = end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n';
    pos = end + (crlf ? 2 : 1);

    // The cut comes after the trim, so "a=1 ; note" leaves the value "1 " with its space.
    if (const size_t semi = line.find(';'); semi != std::string_view::npos)
      line = line.substr(0, semi);
    if (line.empty()) continue;
    // A header may carry a comment after it: "[Video] ; screen" still opens "Video".
    if (std::string_view head = TrimEnd(line); IsHeader(head)) {
      const std::string name(head.substr(1, head.size() - 2));
      current = nullptr;
      // A repeated header finds the earlier section, so its pairs are merged there and later
      // values win.
      for (IniContent& c : ini._contents) {
        if (c.Section() == name) current = &c;
      }
      // Growing the vector may move the sections, but current is set again from the new element,
      // so it never points at old storage.
      if (current == nullptr) current = &ini._contents.emplace_back(name);
      continue;
    }
    const size_t eq = line.find('=');
    // Only the first "=" splits: "a=b=c" gives key "a" and value "b=c", while "=x" is skipped.
    if (eq == std::string_view::npos || eq == 0) continue;
    if (current == nullptr) continue;  // a pair before any section belongs nowhere
    current->AddProperty(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return ini;
}

std::optional<IniFile> IniFile::Load(const std::string& path) {
  // The extension is looked for after the last slash, so a dot in a directory name does not count.
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.substr(dot) != ".ini") return std::nullopt;
  std::error_code ec;
  // With the error code given, a path that cannot be examined counts as no file instead of
  // throwing.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;

  std::ifstream in(path, std::ios::binary);
  if (!in) throw engine::IoError("Could not open file '" + path + "' for reading.");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // An empty file sets no bad bit here and parses to no sections.
  if (in.bad()) throw engine::IoError("Could not read file '" + path + "'.");
  return Parse(bytes.str());
}

std::string IniFile::GetValue(const std::string& section, const std::string& key,
                              const std::string& defaultValue) const {
  for (const IniContent& c : _contents) {
    // The search ends at the matching section, whether or not it has the key.
    if (c.Section() == section) return c.GetProperty(key, defaultValue);
  }
  return defaultValue;
}

}  // namespace FileExtension
