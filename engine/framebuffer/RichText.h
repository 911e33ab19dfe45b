// A text's characters and their styles, from UTF-8 and (when the text supports it) rich-text
// tags: what the layout needs before any font is asked. The tags are those of UI texts
// (engine/ui/Text.h): <b>, <i>, <size=n>, <color=...> nest and close with </tag>;
// <material=...> and <quad ...> are left out; anything that does not parse as a tag, and a
// closing tag with nothing of its kind open, stays text.
//
// UTF-8 is decoded strictly: a byte that does not start a well-formed sequence (overlong
// forms, surrogates and values past U+10FFFF included) becomes U+FFFD, one per byte, so a
// damaged string still shows where it is damaged. '\r' and other control characters but
// '\n' are left out; a tab is a space.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/core/Math.h"

namespace engine::text {

// A style as tags leave it: bold, italic, a size (the text's own when unset) and a colour
// (the text's own when unset).
struct Style {
  bool bold = false;
  bool italic = false;
  std::optional<float> size;
  std::optional<Color> color;
  bool operator==(const Style&) const = default;
};

struct StyledChar {
  char32_t cp;
  uint16_t style;  // index into StyledText::styles
};

struct StyledText {
  std::vector<StyledChar> chars;
  std::vector<Style> styles;  // styles[0] is the text's own (no tag open)
};

// Code points of UTF-8, with U+FFFD for each byte of a malformed sequence.
std::u32string DecodeUtf8(std::string_view utf8);

// `rich`: whether tags are read; without it every character is text.
StyledText ParseRichText(std::string_view utf8, bool rich);

// "#rrggbb", "#rrggbbaa" or one of the common colour names (red, green, blue, white, black,
// yellow, cyan, magenta, grey/gray, orange, purple, brown, lime, navy, olive, teal, silver,
// maroon, aqua, fuchsia; any letter case).
std::optional<Color> ParseColour(std::string_view value);

}  // namespace engine::text
