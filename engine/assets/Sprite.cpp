/*
 * Builds sprites as plain value holders that share their texture; the constructor stores its
 * arguments unchecked, so callers validate rectangles and scale.
 */
#include "engine/assets/Sprite.h"

namespace engine {

Sprite::Sprite(std::string name, std::shared_ptr<Texture2D> texture, engine::Rect rect,
               Vector2 pivot, float pixelsPerUnit, Vector4 border)
    : Object(std::move(name)),
      texture_(std::move(texture)),
      rect_(rect),
      pivot_(pivot),
      pixelsPerUnit_(pixelsPerUnit),
      border_(border) {}

std::shared_ptr<Sprite> Sprite::Create(const std::shared_ptr<Texture2D>& texture, Vector2 pivot,
                                       float pixelsPerUnit) {
  if (!Alive(texture)) return nullptr;
  // The rectangle spans the whole texture: 64 by 32 pixels gives {0, 0, 64, 32}.
  return std::make_shared<Sprite>(texture->Name(), texture,
                                  engine::Rect{0, 0, static_cast<float>(texture->Width()),
                                               static_cast<float>(texture->Height())},
                                  pivot, pixelsPerUnit);
}

}  // namespace engine
