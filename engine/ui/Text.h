// A UI text: a string laid into the rectangle in a font, size and alignment. There is no font
// rasteriser here; what a frame buffer or a test needs is the string and how it is to be set.
#pragma once

#include <string>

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
  std::string font = "Arial";
  int fontSize = 14;
  FontStyle fontStyle = FontStyle::Normal;
  TextAnchor alignment = TextAnchor::UpperLeft;
  float lineSpacing = 1;
  bool supportRichText = true;
  HorizontalWrapMode horizontalOverflow = HorizontalWrapMode::Wrap;
  VerticalWrapMode verticalOverflow = VerticalWrapMode::Truncate;
  bool resizeTextForBestFit = false;
};

// What documents and scripts both set (engine/scene/Members.h).
inline constexpr auto kTextMembers =
    Members(Member("text", &Text::text), Member("fontSize", &Text::fontSize));

}  // namespace engine
