// A UI text: a UTF-8 string laid into the rectangle in a font, size and alignment. The text
// holds only the string and how it is to be set; the frame buffer's text renderer
// (engine/framebuffer/TextLayout.h) lays it out and draws it, so that a capture or a window
// shows it as a player would see it:
//
// - Font: `font` names a Font asset ({"$asset": "Fonts/Title.ttf"} in documents); null, a dead
//   font, or a family name as older documents carry ("Arial") mean the default font (the
//   setting "text.default_font"). A character the font lacks comes from the default font; one
//   that neither has is drawn as '?'.
// - Size: `fontSize` is the em size in the rectangle's units; a line advances by the font's
//   ascent, descent and line gap at that size, times `lineSpacing`.
// - Wrapping (horizontalOverflow Wrap): lines break at spaces, and between any two CJK
//   characters (never before closing punctuation such as '，' or '。', never after opening
//   brackets); a word wider than the rectangle breaks between characters. '\n' always breaks.
//   Overflow keeps each paragraph on one line, however wide.
// - Truncation (verticalOverflow Truncate): only the lines that fit the rectangle's height
//   whole are drawn (none when even the first does not fit). Overflow draws them all.
// - Alignment: the lines as a block at the top, middle or bottom; each line left, centred or
//   right.
// - Best fit (resizeTextForBestFit): the size is the largest from resizeTextMinSize to
//   resizeTextMaxSize at which every line fits the rectangle in both directions (the minimum
//   when none does); fontSize is then not used, and rich-text sizes scale with the chosen one.
// - Rich text (supportRichText): <b>, <i>, <size=n> and <color=#rrggbb>, <color=#rrggbbaa> or
//   a colour name, each closed by its </tag>, nest and are drawn; <material=...> and <quad ...>
//   are left out. A tag that does not parse, or a closing tag with nothing open, is text. A
//   tag colour replaces the text's colour; its alpha multiplies the text's.
#pragma once

#include <memory>
#include <string>

#include "engine/assets/Font.h"
#include "engine/scene/Members.h"
#include "engine/ui/Graphic.h"

namespace engine {

enum class TextAnchor : int {
  UpperLeft = 0,
  UpperCenter,
  UpperRight,
  MiddleLeft,
  MiddleCenter,
  MiddleRight,
  LowerLeft,
  LowerCenter,
  LowerRight,
};
enum class FontStyle : int { Normal = 0, Bold = 1, Italic = 2, BoldAndItalic = 3 };
enum class HorizontalWrapMode : int { Wrap = 0, Overflow = 1 };
enum class VerticalWrapMode : int { Truncate = 0, Overflow = 1 };

class Text : public Graphic {
  KEEL_OBJECT(Text, Graphic)

 public:
  Text() { color = Color{0.196f, 0.196f, 0.196f, 1}; }

  std::string text;
  std::shared_ptr<Font> font;  // null: the default font
  int fontSize = 14;
  FontStyle fontStyle = FontStyle::Normal;
  TextAnchor alignment = TextAnchor::UpperLeft;
  float lineSpacing = 1;
  bool supportRichText = true;
  HorizontalWrapMode horizontalOverflow = HorizontalWrapMode::Wrap;
  VerticalWrapMode verticalOverflow = VerticalWrapMode::Truncate;
  bool resizeTextForBestFit = false;
  int resizeTextMinSize = 10;
  int resizeTextMaxSize = 40;
};

// What documents and scripts both set (engine/scene/Members.h).
inline constexpr auto kTextMembers =
    Members(Member("text", &Text::text), Member("fontSize", &Text::fontSize));

}  // namespace engine
