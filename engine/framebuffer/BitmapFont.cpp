/*
 * Turns printable ASCII text into scaled boxes using the stb_easy_font tables. Quads has the
 * library write its vertices into a scratch buffer and reduces each group of four to a box, while
 * Advance reads the character widths straight from the table; both go through Scale, so boxes and
 * widths agree at a given size.
 */
#include "engine/framebuffer/BitmapFont.h"

// The font's header defines everything static; this file does not use all of it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_easy_font.h>
#pragma GCC diagnostic pop

#include <algorithm>

namespace engine::font {

float Scale(float fontSize) {
  // The font's own units match size 10, so 25 gives 2.5; sizes below 1 count as 1, which keeps the
  // factor above zero.
  return std::max(fontSize, 1.0f) / 10.0f;
}

float Advance(char c, float fontSize) {
  const auto u = static_cast<unsigned char>(c);
  // Also keeps the table index below in range, as the table starts at the space character.
  if (u < 32 || u >= 127) return 0;
  return static_cast<float>(stb_easy_font_charinfo[u - 32].advance & 15) * Scale(fontSize);
}

void Quads(const std::string& printable, float fontSize, std::vector<Quad>& out) {
  if (printable.empty()) return;
  // Must match the 16 bytes the library writes per vertex: three floats and four colour bytes.
  struct Vertex {
    float x, y, z;
    unsigned char c[4];
  };
  // Reused between calls and only ever grown; one per thread, so calls on different threads do not
  // share it.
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
    // Taking the extremes of the four corners avoids depending on the order in which they are
    // written.
    float x0 = v[0].x, y0 = v[0].y, x1 = v[0].x, y1 = v[0].y;
    for (int k = 1; k < 4; ++k) {
      x0 = std::min(x0, v[k].x), x1 = std::max(x1, v[k].x);
      y0 = std::min(y0, v[k].y), y1 = std::max(y1, v[k].y);
    }
    out.push_back({x0 * s, y0 * s, x1 * s, y1 * s});
  }
}

}  // namespace engine::font
