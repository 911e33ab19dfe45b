// Fonts for the text tests: the default font as the font library itself measures and
// rasterises it, apart from the engine (what the frame buffer's pixels and measures are
// compared with), and small font files made in memory.
#pragma once

#include <stb_truetype.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/testing/TempDir.h"

namespace keel::testing {

inline constexpr const char* kHei = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

inline const std::string& HeiBytes() {
  static const std::string bytes = ReadFile(kHei);
  return bytes;
}

struct DirectFont {
  stbtt_fontinfo info;
  explicit DirectFont(const std::string& bytes = HeiBytes()) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    ok = stbtt_InitFont(&info, b, stbtt_GetFontOffsetForIndex(b, 0)) != 0;
  }
  bool ok = false;
  float Scale(float size) const { return stbtt_ScaleForMappingEmToPixels(&info, size); }
  float Ascent(float size) const {
    int a = 0, d = 0, g = 0;
    stbtt_GetFontVMetrics(&info, &a, &d, &g);
    return static_cast<float>(a) * Scale(size);
  }
  // From the top of a line's ascent to the bottom of its descent.
  float LineHeight(float size) const {
    int a = 0, d = 0, g = 0;
    stbtt_GetFontVMetrics(&info, &a, &d, &g);
    return static_cast<float>(a - d) * Scale(size);
  }
  // The advances and kerning of one line.
  float Width(const std::u32string& text, float size) const {
    float w = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const int cp = static_cast<int>(text[i]);
      if (i > 0) w += static_cast<float>(stbtt_GetCodepointKernAdvance(&info, text[i - 1], cp));
      int advance = 0, bearing = 0;
      stbtt_GetCodepointHMetrics(&info, cp, &advance, &bearing);
      w += static_cast<float>(advance);
    }
    return w * Scale(size);
  }

  // The coverage a first line of `text` leaves on a black w x h picture (rows top first)
  // when its rectangle's top-left corner is at (left, top): each code point rasterised on
  // its own by the font library, at a pen moved by the advances and kerning and rounded to
  // whole pixels, on the baseline one ascent down, blended over what is there.
  std::vector<int> FirstLine(int w, int h, int left, int top, const std::u32string& text,
                             float size) const {
    std::vector<int> out(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    const float s = Scale(size);
    const int baseline = top + static_cast<int>(std::floor(Ascent(size) + 0.5f));
    float pen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const int cp = static_cast<int>(text[i]);
      if (i > 0) {
        pen += static_cast<float>(stbtt_GetCodepointKernAdvance(&info, text[i - 1], cp)) * s;
      }
      int gw = 0, gh = 0, xoff = 0, yoff = 0;
      unsigned char* bm = stbtt_GetCodepointBitmap(&info, s, s, cp, &gw, &gh, &xoff, &yoff);
      const int x0 = left + static_cast<int>(std::floor(pen + 0.5f)) + xoff, y0 = baseline + yoff;
      for (int y = 0; y < gh; ++y) {
        for (int x = 0; x < gw; ++x) {
          if (x0 + x < 0 || x0 + x >= w || y0 + y < 0 || y0 + y >= h) continue;
          int& d = out[static_cast<size_t>(y0 + y) * static_cast<size_t>(w) + (x0 + x)];
          d += bm[y * gw + x] * (255 - d) / 255;
        }
      }
      stbtt_FreeBitmap(bm, nullptr);
      int advance = 0, bearing = 0;
      stbtt_GetCodepointHMetrics(&info, cp, &advance, &bearing);
      pen += static_cast<float>(advance) * s;
    }
    return out;
  }
};

// Font files made here, table by table.
inline std::string Be(uint32_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) {
    out.push_back(i < 4 ? static_cast<char>((v >> (8 * i)) & 0xFF) : '\0');  // zeros past 4
  }
  return out;
}

// A font file of the given tables (tag, bytes).
inline std::string Sfnt(const std::string& version,
                        const std::vector<std::pair<std::string, std::string>>& tables) {
  std::string head = version + Be(static_cast<uint32_t>(tables.size()), 2) + Be(0, 6);
  std::string body;
  uint32_t at = static_cast<uint32_t>(12 + 16 * tables.size());
  for (const auto& [tag, bytes] : tables) {
    head += tag + Be(0, 4) + Be(at + static_cast<uint32_t>(body.size()), 4) +
            Be(static_cast<uint32_t>(bytes.size()), 4);
    body += bytes;
  }
  return head + body;
}

// A font with compact outlines ("CFF "), made here: glyph 1, for 'A', a 400 x 600 box of a
// 1000-unit em; its table laid out with the charstrings at 25.
inline constexpr size_t kTopDictOperand = 15, kCharStrings = 25;
inline std::string BoxCff() {
  std::string cff = Be(0x01000401, 4);           // version 1.0, header 4 bytes, offsets 1 byte
  cff += Be(1, 2) + Be(0x010102, 3) + "A";       // names
  cff += Be(1, 2) + Be(0x010107, 3);             // top dictionaries: one of 6 bytes,
  cff += "\x1d" + Be(kCharStrings, 4) + "\x11";  // the charstrings' offset (operator 17)
  cff += Be(0, 2) + Be(0, 2);                    // no strings, no global subroutines
  cff += Be(2, 2) + Be(0x01010210, 4);           // charstrings: 1 and 14 bytes
  cff += "\x0e";                                 // glyph 0: endchar
  // glyph 1: 100 0 rmoveto, 400 0 0 600 -400 0 rlineto, endchar
  cff += std::string("\xef\x8b\x15\xf8\x24\x8b\x8b\xf8\xec\xfc\x24\x8b\x05\x0e");
  return cff;
}
inline std::string BoxFont(const std::string& cff = BoxCff(), uint32_t glyphs = 2) {
  std::string head = Be(0x00010000, 4) + Be(0, 14) + Be(1000, 2) + Be(0, 32) + Be(0, 2);
  std::string hhea =
      Be(0x00010000, 4) + Be(800, 2) + Be(static_cast<uint16_t>(-200), 2) + Be(0, 26) + Be(2, 2);
  std::string hmtx = Be(500, 2) + Be(0, 2) + Be(600, 2) + Be(100, 2) + Be(0, 2 * (glyphs - 2));
  std::string maxp = Be(0x00005000, 4) + Be(glyphs, 2);
  // One Unicode map, format 4: 'A' -> 1, and the closing segment.
  std::string cmap = Be(0, 2) + Be(1, 2) + Be(3, 2) + Be(1, 2) + Be(12, 4);
  cmap += Be(4, 2) + Be(32, 2) + Be(0, 2) + Be(4, 2) + Be(4, 2) + Be(1, 2) + Be(0, 2);
  cmap += Be(0x41, 2) + Be(0xFFFF, 2) + Be(0, 2) + Be(0x41, 2) + Be(0xFFFF, 2);
  cmap += Be((1 - 0x41) & 0xFFFF, 2) + Be(1, 2) + Be(0, 2) + Be(0, 2);
  return Sfnt("OTTO", {{"CFF ", cff},
                       {"cmap", cmap},
                       {"head", head},
                       {"hhea", hhea},
                       {"hmtx", hmtx},
                       {"maxp", maxp}});
}

}  // namespace keel::testing
