// Sprite atlases: one texture cut into named sprites. Content atlases are JSON
// ("*.spriteatlas"):
//
//   {"texture": {"$asset": "UI/Atlases/Shop.png"},
//    "sprites": [{"name": "Coin", "rect": [0, 0, 32, 32], "pivot": [0.5, 0.5],
//                 "border": [0, 0, 0, 0], "pixelsPerUnit": 100}]}
//
// The texture is either an asset reference, found through the scene documents' asset resolver
// (its bundle is a dependency and must be open), or the name of an entry of the atlas's own
// bundle ("texture": "Shop.png"). Rectangles are in texture pixels with the origin at the
// bottom left and must lie inside the texture. Destroying the atlas destroys its sprites.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/assets/Sprite.h"
#include "engine/core/Object.h"

namespace engine {

class SpriteAtlas : public Object {
  KEEL_OBJECT(SpriteAtlas, Object)

 public:
  // Finds a texture by an entry name of the atlas's own bundle (null when there is none).
  using LocalTexture = std::function<std::shared_ptr<Texture2D>(const std::string& entry)>;

  SpriteAtlas(std::string name, std::shared_ptr<Texture2D> texture);

  // Reads an atlas document. Null, with a logged error naming `name`, when the text is not an
  // atlas, its texture cannot be found, or a sprite is malformed, duplicated or outside the
  // texture.
  static std::shared_ptr<SpriteAtlas> FromText(const std::string& name, const std::string& text,
                                               const LocalTexture& local = nullptr);

  // Adds a sprite of this atlas's texture; a name already present is replaced.
  std::shared_ptr<Sprite> AddSprite(const std::string& name, engine::Rect rect,
                                    Vector2 pivot = {0.5f, 0.5f}, float pixelsPerUnit = 100.0f,
                                    Vector4 border = {});

  // The sprite of that name; null when the atlas has none (or is dead). The same object each
  // time.
  std::shared_ptr<Sprite> GetSprite(const std::string& name) const;
  bool CanBindTo(const Sprite& sprite) const;
  int SpriteCount() const { return static_cast<int>(sprites_.size()); }
  std::vector<std::shared_ptr<Sprite>> GetSprites() const { return sprites_; }
  const std::shared_ptr<Texture2D>& Texture() const { return texture_; }

 protected:
  void OnKilled() override;

 private:
  std::shared_ptr<Texture2D> texture_;
  std::vector<std::shared_ptr<Sprite>> sprites_;
};

}  // namespace engine
