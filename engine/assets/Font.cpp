#include "engine/assets/Font.h"

#include <stb_truetype.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/core/Log.h"

namespace engine {
namespace {

uint32_t Be16(const unsigned char* p) {
  return static_cast<uint32_t>(p[0] << 8 | p[1]);
}
uint32_t Be32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

struct Table {
  uint64_t offset = 0, length = 0;
  bool found = false;
};

// The face at `start`: its table directory, and the tables whose sizes the font library
// relies on when it looks a glyph up (glyph locations and horizontal metrics).
std::string CheckFace(const unsigned char* b, uint64_t n, uint64_t start) {
  if (start + 12 > n) return "the font's header is cut short";
  const uint32_t version = Be32(b + start);
  if (version == 0x774F4646 || version == 0x774F4632) {  // "wOFF", "wOF2"
    return "a compressed web font (WOFF); ship the .ttf or .otf file";
  }
  if (version != 0x00010000 && version != 0x4F54544F && version != 0x74727565) {
    return "not a TrueType or OpenType font";
  }
  const uint32_t tables = Be16(b + start + 4);
  if (start + 12 + 16ull * tables > n) return "the font's table directory is cut short";
  Table loca, glyf, maxp, hhea, hmtx, head;
  for (uint32_t i = 0; i < tables; ++i) {
    const unsigned char* rec = b + start + 12 + 16ull * i;
    Table t{Be32(rec + 8), Be32(rec + 12), true};
    if (t.offset + t.length > n) return "the font's tables run past the end of the file";
    const std::string_view tag(reinterpret_cast<const char*>(rec), 4);
    if (tag == "loca") loca = t;
    if (tag == "glyf") glyf = t;
    if (tag == "maxp") maxp = t;
    if (tag == "hhea") hhea = t;
    if (tag == "hmtx") hmtx = t;
    if (tag == "head") head = t;
  }
  if (!hhea.found || hhea.length < 36 || !hmtx.found || !head.found || head.length < 54) {
    return "the font lacks its horizontal metrics";
  }
  if (!maxp.found || maxp.length < 6) return "the font lacks its glyph count";
  const uint64_t glyphs = Be16(b + maxp.offset + 4);
  const uint64_t longMetrics = Be16(b + hhea.offset + 34);
  if (longMetrics > glyphs) return "the font's metrics are damaged";
  if (hmtx.length < 4 * longMetrics + 2 * (glyphs - std::min(glyphs, longMetrics))) {
    return "the font's metrics table is cut short";
  }
  if (loca.found && glyf.found) {
    const bool wide = Be16(b + head.offset + 50) != 0;
    const uint64_t entry = wide ? 4 : 2;
    if (loca.length < (glyphs + 1) * entry) return "the font's glyph locations are cut short";
    for (uint64_t g = 0; g <= glyphs; ++g) {
      const unsigned char* p = b + loca.offset + g * entry;
      const uint64_t at = wide ? Be32(p) : Be16(p) * 2ull;
      if (at > glyf.length) return "the font's glyph locations point past its outlines";
    }
  }
  return "";
}

}  // namespace

Font::Font(std::string name, std::string bytes)
    : Object(std::move(name)), bytes_(std::move(bytes)), face_(new stbtt_fontinfo()) {}

Font::~Font() = default;

std::string Font::Check(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const uint64_t n = bytes.size();
  if (n < 12) return "not a TrueType or OpenType font";
  // Offsets inside the font library are ints.
  if (n > 0x7FFFFFFF) return "the font file is too large";
  uint64_t start = 0;
  if (std::memcmp(b, "ttcf", 4) == 0) {
    if (Be32(b + 8) < 1 || n < 16) return "an empty font collection";
    start = Be32(b + 12);
  }
  if (std::string why = CheckFace(b, n, start); !why.empty()) return why;
  stbtt_fontinfo face;
  if (!stbtt_InitFont(&face, b, static_cast<int>(start))) {
    return "the font lacks a table the renderer needs (character map, outlines or metrics)";
  }
  return "";
}

std::shared_ptr<Font> Font::Decode(const std::string& name, std::string bytes) {
  if (std::string why = Check(bytes); !why.empty()) {
    Log::Error("Font '" + name + "' cannot be read: " + why);
    return nullptr;
  }
  std::shared_ptr<Font> font(new Font(name, std::move(bytes)));
  const auto* b = reinterpret_cast<const unsigned char*>(font->bytes_.data());
  stbtt_InitFont(font->face_.get(), b, stbtt_GetFontOffsetForIndex(b, 0));
  return font;
}

}  // namespace engine
