// The built-in bitmap font: the quads of stb_easy_font, scaled so that a font size of 10
// gives capitals 7 pixels high and lines 12 pixels apart (a line is 1.2 x the font size).
// Printable ASCII only. Texts use it only when no TrueType font can be read
// (engine/framebuffer/Fonts.h makes its glyphs from these quads). Sizes may be fractional (a
// text scaled by its canvas).
#pragma once

#include <string>
#include <vector>

namespace engine::font {

float Scale(float fontSize);
// The horizontal advance of one printable character.
float Advance(char c, float fontSize);

// A filled axis-aligned box of a glyph, in pixels from the text's top-left corner, y down.
struct Quad {
  float x0, y0, x1, y1;
};
// Appends the quads of printable text.
void Quads(const std::string& printable, float fontSize, std::vector<Quad>& out);

}  // namespace engine::font
