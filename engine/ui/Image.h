// A UI image: a sprite drawn into the rectangle, tinted by the colour.
#pragma once

#include <memory>

#include "engine/scene/Members.h"
#include "engine/ui/Graphic.h"

namespace engine {

class Sprite;

enum class ImageType : int { Simple = 0, Sliced = 1, Tiled = 2, Filled = 3 };
enum class FillMethod : int {
  Horizontal = 0,
  Vertical = 1,
  Radial90 = 2,
  Radial180 = 3,
  Radial360 = 4
};

class Image : public Graphic {
  KEEL_OBJECT(Image, Graphic)

 public:
  std::shared_ptr<Sprite> sprite;          // null: a plain rectangle of the colour
  std::shared_ptr<Sprite> overrideSprite;  // shown instead of `sprite` while set
  ImageType type = ImageType::Simple;
  bool preserveAspect = false;
  bool fillCenter = true;
  FillMethod fillMethod = FillMethod::Radial360;
  float fillAmount = 1;  // kept within 0..1 by SetFillAmount
  int fillOrigin = 0;
  bool fillClockwise = true;

  // The sprite drawn: the override when it is alive, else `sprite` when alive, else null.
  std::shared_ptr<Sprite> ActiveSprite() const;
  void SetFillAmount(float amount);
  // Sizes the rectangle to the sprite's pixel size (nothing without a sprite).
  void SetNativeSize();
};

// What documents and scripts both set (engine/scene/Members.h).
inline constexpr auto kImageMembers = Members(Member("sprite", &Image::sprite));

}  // namespace engine
