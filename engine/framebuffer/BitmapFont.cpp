#include "engine/framebuffer/BitmapFont.h"

// The font's header defines everything static; this file does not use all of it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_easy_font.h>
#pragma GCC diagnostic pop

#include <algorithm>

namespace engine::font {

std::string Printable(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c == '\n' || (c >= 32 && c < 127)) {
      out.push_back(static_cast<char>(c));
    } else if (c == '\t') {
      out.push_back(' ');
    } else if (c == '\r') {
      continue;
    } else if (c >= 0x80 && (c & 0xC0) == 0x80) {
      continue;  // a continuation byte: its code point has its '?' already
    } else {
      out.push_back('?');
    }
  }
  return out;
}

float Scale(float fontSize) {
  return std::max(fontSize, 1.0f) / 10.0f;
}

float LineHeight(float fontSize) {
  return 12.0f * Scale(fontSize);
}

float Advance(char c, float fontSize) {
  const auto u = static_cast<unsigned char>(c);
  if (u < 32 || u >= 127) return 0;
  return static_cast<float>(stb_easy_font_charinfo[u - 32].advance & 15) * Scale(fontSize);
}

Vector2 Measure(const std::string& printable, float fontSize) {
  if (printable.empty()) return {0, 0};
  const float s = Scale(fontSize);
  // The font's functions take a mutable pointer but do not write through it.
  char* text = const_cast<char*>(printable.c_str());
  return {static_cast<float>(stb_easy_font_width(text)) * s,
          static_cast<float>(stb_easy_font_height(text)) * s};
}

void Quads(const std::string& printable, float fontSize, std::vector<Quad>& out) {
  if (printable.empty()) return;
  struct Vertex {
    float x, y, z;
    unsigned char c[4];
  };
  static thread_local std::vector<Vertex> buffer;
  // Room for 16 segments a glyph (no glyph has as many), 4 vertices each.
  const size_t need = printable.size() * 64 + 4;
  if (buffer.size() < need) buffer.resize(need);
  const int quads =
      stb_easy_font_print(0, 0, const_cast<char*>(printable.c_str()), nullptr, buffer.data(),
                          static_cast<int>(buffer.size() * sizeof(Vertex)));
  const float s = Scale(fontSize);
  for (int q = 0; q < quads; ++q) {
    const Vertex* v = &buffer[static_cast<size_t>(q) * 4];
    float x0 = v[0].x, y0 = v[0].y, x1 = v[0].x, y1 = v[0].y;
    for (int k = 1; k < 4; ++k) {
      x0 = std::min(x0, v[k].x), x1 = std::max(x1, v[k].x);
      y0 = std::min(y0, v[k].y), y1 = std::max(y1, v[k].y);
    }
    out.push_back({x0 * s, y0 * s, x1 * s, y1 * s});
  }
}

}  // namespace engine::font
