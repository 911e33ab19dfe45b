// The built-in bitmap font: the quads of stb_easy_font, scaled so that a font size of 10
// gives capitals 7 pixels high and lines 12 pixels apart (a line is 1.2 x the font size).
// ASCII only: every other character is drawn as '?', one per code point. The immediate-mode
// GUI measures and draws with it; UI texts use it only when no TrueType font can be read
// (engine/framebuffer/Fonts.h). Sizes may be fractional (a text scaled by its canvas).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Math.h"

namespace engine::font {

// What the font can draw: printable ASCII and '\n'; tabs become spaces, '\r' goes, any other
// code point (UTF-8) becomes '?'.
std::string Printable(std::string_view utf8);

float Scale(float fontSize);
float LineHeight(float fontSize);
// The horizontal advance of one printable character.
float Advance(char c, float fontSize);
// Width of the widest line and height of all lines, in pixels, of printable text.
Vector2 Measure(const std::string& printable, float fontSize);

// A filled axis-aligned box of a glyph, in pixels from the text's top-left corner, y down.
struct Quad {
  float x0, y0, x1, y1;
};
// Appends the quads of printable text.
void Quads(const std::string& printable, float fontSize, std::vector<Quad>& out);

}  // namespace engine::font
