// A UI image that shows a whole texture (or the part of it in uvRect), tinted by the colour.
#pragma once

#include <memory>

#include "engine/scene/Members.h"
#include "engine/ui/Graphic.h"

namespace engine {

class Texture2D;

class RawImage : public Graphic {
  KEEL_OBJECT(RawImage, Graphic)

 public:
  std::shared_ptr<Texture2D> texture;  // null: a plain rectangle of the colour
  Rect uvRect{0, 0, 1, 1};             // fractions of the texture

  // Sizes the rectangle to the texture's pixel size times the uv rectangle.
  void SetNativeSize();
};

// What documents and scripts both set (engine/scene/Members.h).
inline constexpr auto kRawImageMembers = Members(Member("texture", &RawImage::texture));

}  // namespace engine
