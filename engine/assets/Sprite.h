// A sprite: a rectangle of a texture with a pivot, as UI images show it. The sprite shares the
// texture: a texture unloaded with its bundle reads as dead through Alive(sprite->Texture()),
// while the sprite itself dies with the atlas that made it.
#pragma once

#include <memory>
#include <string>

#include "engine/assets/Texture2D.h"
#include "engine/core/Math.h"
#include "engine/core/Object.h"

namespace engine {

class Sprite : public Object {
  KEEL_OBJECT(Sprite, Object)

 public:
  // `rect` is in texture pixels (origin bottom-left), `pivot` normalised to the rect (0.5, 0.5
  // is the centre), `border` the nine-slice insets in pixels (left, bottom, right, top).
  Sprite(std::string name, std::shared_ptr<Texture2D> texture, engine::Rect rect,
         Vector2 pivot = {0.5f, 0.5f}, float pixelsPerUnit = 100.0f, Vector4 border = {});

  // A sprite over a whole texture, named after it. Null when the texture is absent or dead.
  static std::shared_ptr<Sprite> Create(const std::shared_ptr<Texture2D>& texture,
                                        Vector2 pivot = {0.5f, 0.5f}, float pixelsPerUnit = 100.0f);

  const std::shared_ptr<Texture2D>& Texture() const { return texture_; }
  engine::Rect TextureRect() const { return rect_; }
  // Size of the rectangle in pixels, what an image takes as its native size.
  Vector2 Size() const { return rect_.Size(); }
  Vector2 Pivot() const { return pivot_; }
  float PixelsPerUnit() const { return pixelsPerUnit_; }
  Vector4 Border() const { return border_; }

 private:
  std::shared_ptr<Texture2D> texture_;
  engine::Rect rect_;
  Vector2 pivot_;
  float pixelsPerUnit_;
  Vector4 border_;
};

}  // namespace engine
