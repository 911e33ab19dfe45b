// Lays a UI text into its rectangle: the glyphs of its characters in their fonts and sizes,
// broken into lines, aligned, truncated and best-fitted as engine/ui/Text.h describes, in
// pixels. Measuring asks the fonts for metrics only; nothing is rasterised until a glyph is
// drawn (engine/framebuffer/detail/TextDraw.h). The immediate-mode GUI measures and sets its
// texts with it too, so that what it measures is what is drawn.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "engine/core/Math.h"
#include "engine/framebuffer/Fonts.h"
#include "engine/framebuffer/RichText.h"
#include "engine/ui/Text.h"

namespace engine::text {

// How a text is set: a Text's fields, apart from the component (the frame buffer copies them
// into its draw list), or an immediate-mode GUI record's.
struct TextSettings {
  std::string_view text;
  std::shared_ptr<Font> font;  // null or dead: the default font
  int fontSize = 14;
  FontStyle fontStyle = FontStyle::Normal;
  // Where the block of lines lies in the rectangle, and each line across it, as shares of the
  // room left: 0 top / left, 0.5 centred, 1 bottom / right (AlignmentOf gives a text's).
  Vector2 alignment{0, 0};
  float lineSpacing = 1;
  bool richText = true;
  bool wrap = true;
  bool truncate = true;
  bool bestFit = false;
  int minSize = 10, maxSize = 40;
  Color color{1, 1, 1, 1};  // alpha: the text's effective alpha
};

// A text anchor as shares of the room left across and down.
Vector2 AlignmentOf(TextAnchor anchor);

// A plain text as the immediate-mode GUI sets it: the default font, no tags, no wrapping,
// every line kept, at the top left.
TextSettings PlainText(std::string_view utf8, int fontSize);

struct PlacedGlyph {
  SizedFace* face;
  int glyph;
  bool bold, italic;
  // The pen on the baseline, in pixels from the rectangle's top-left corner (y down).
  float x, baseline;
  Color color;
};

struct LineBox {
  float top = 0, height = 0, width = 0, left = 0;
};

struct Layout {
  std::vector<PlacedGlyph> glyphs;
  std::vector<LineBox> lines;
  int fontSize = 0;  // the size used (best fit chooses it)
};

// `width` x `height`: the rectangle in pixels; `scaleX`, `scaleY`: pixels per unit of the
// text's sizes across and down (the canvas's scale). The characters come from `fonts.Choose(
// settings.font)`, or from `chosen` (settings.font is then not read).
Layout LayOut(const TextSettings& settings, float width, float height, float scaleX, float scaleY,
              Fonts& fonts);
Layout LayOut(const TextSettings& settings, const FontChoice& chosen, float width, float height,
              float scaleX, float scaleY, Fonts& fonts);

// The width of the widest line and the height of the block of lines (one line's height for
// an empty text), in pixels.
Vector2 MeasureOf(const Layout& layout);

// Whether a line may break between these two characters (`before` ends the first line).
bool MayBreakBetween(char32_t before, char32_t after);
bool IsCjk(char32_t cp);

}  // namespace engine::text
