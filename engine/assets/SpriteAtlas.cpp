/*
 * Reads atlas documents into a texture plus a list of named sprites and answers lookups by name.
 * FromText resolves the texture first, because every sprite rectangle is checked against its size,
 * and then adds sprites one by one. One bad sprite rejects the whole document. The atlas keeps its
 * sprites in document order and destroys them when it is killed itself.
 */
#include "engine/assets/SpriteAtlas.h"

#include <nlohmann/json.hpp>
#include <set>

#include "engine/core/Log.h"
#include "engine/scene/TypeRegistry.h"

namespace engine {
namespace {

using nlohmann::json;

// Throws on a missing or non-numeric element; FromText catches this and turns it into its usual
// logged failure.
float Number(const json& array, size_t i, const char* what) {
  if (!array.is_array() || i >= array.size() || !array[i].is_number()) {
    throw std::invalid_argument(std::string("\"") + what + "\" needs " + "numbers");
  }
  return array[i].get<float>();
}

}  // namespace

SpriteAtlas::SpriteAtlas(std::string name, std::shared_ptr<Texture2D> texture)
    : Object(std::move(name)), texture_(std::move(texture)) {}

std::shared_ptr<SpriteAtlas> SpriteAtlas::FromText(const std::string& name, const std::string& text,
                                                   const LocalTexture& local) {
  auto fail = [&](const std::string& why) {
    Log::Error("SpriteAtlas '" + name + "' cannot be read: " + why);
    return std::shared_ptr<SpriteAtlas>();
  };
  // With exceptions switched off, a syntax error comes back as a discarded value, which is tested
  // next.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return fail("not JSON");
  if (!doc.is_object()) return fail("not a JSON object");
  auto t = doc.find("texture");
  if (t == doc.end()) return fail("no texture");
  std::shared_ptr<Texture2D> texture;
  if (t->is_string()) {
    const std::string entry = t->get<std::string>();
    // Without a lookup function a plain entry name cannot be found, so the document fails.
    texture = local ? local(entry) : nullptr;
    if (!texture) return fail("texture '" + entry + "' is not in its bundle");
  } else if (t->is_object() && t->contains("$asset") && (*t)["$asset"].is_string()) {
    const std::string path = (*t)["$asset"].get<std::string>();
    texture = As<Texture2D>(TypeRegistry::ResolveAsset(path, Texture2D::StaticType()));
    if (!texture) return fail("texture '" + path + "' is not loaded");
  } else {
    return fail("\"texture\" must be an entry name or an asset reference");
  }
  auto atlas = std::make_shared<SpriteAtlas>(name, texture);
  auto sprites = doc.find("sprites");
  // An atlas without a sprite list is valid and simply empty.
  if (sprites == doc.end()) return atlas;
  if (!sprites->is_array()) return fail("\"sprites\" must be a list");
  std::set<std::string> seen;
  try {
    for (const json& s : *sprites) {
      if (!s.is_object() || !s.contains("name") || !s["name"].is_string()) {
        return fail("a sprite needs a \"name\"");
      }
      const std::string sn = s["name"].get<std::string>();
      if (sn.empty()) return fail("a sprite has an empty name");
      // Duplicates are refused here because AddSprite would otherwise silently replace the earlier
      // sprite.
      if (!seen.insert(sn).second) return fail("sprite '" + sn + "' appears twice");
      if (!s.contains("rect") || !s["rect"].is_array() || s["rect"].size() != 4) {
        return fail("sprite '" + sn + "' needs \"rect\": [x, y, width, height]");
      }
      const json& r = s["rect"];
      engine::Rect rect{Number(r, 0, "rect"), Number(r, 1, "rect"), Number(r, 2, "rect"),
                        Number(r, 3, "rect")};
      // Negated comparisons so that NaN is refused too.
      if (!(rect.x >= 0 && rect.y >= 0 && rect.width > 0 && rect.height > 0 &&
            rect.x + rect.width <= static_cast<float>(texture->Width()) &&
            rect.y + rect.height <= static_cast<float>(texture->Height()))) {
        return fail("sprite '" + sn + "' lies outside the texture");
      }
      Vector2 pivot{0.5f, 0.5f};
      if (s.contains("pivot"))
        pivot = {Number(s["pivot"], 0, "pivot"), Number(s["pivot"], 1, "pivot")};
      Vector4 border{};
      if (s.contains("border")) {
        const json& b = s["border"];
        border = {Number(b, 0, "border"), Number(b, 1, "border"), Number(b, 2, "border"),
                  Number(b, 3, "border")};
      }
      float ppu = 100.0f;
      if (s.contains("pixelsPerUnit")) {
        if (!s["pixelsPerUnit"].is_number()) return fail("\"pixelsPerUnit\" must be a number");
        ppu = s["pixelsPerUnit"].get<float>();
        if (!(ppu > 0)) return fail("\"pixelsPerUnit\" must be above 0");
      }
      atlas->AddSprite(sn, rect, pivot, ppu, border);
    }
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return atlas;
}

std::shared_ptr<Sprite> SpriteAtlas::AddSprite(const std::string& name, engine::Rect rect,
                                               Vector2 pivot, float pixelsPerUnit, Vector4 border) {
  auto sprite = std::make_shared<Sprite>(name, texture_, rect, pivot, pixelsPerUnit, border);
  for (auto& s : sprites_) {
    if (s->Name() == name) {
      // The old sprite is destroyed so that its holders see it dead, and the new one takes its
      // place in the list, leaving order and count unchanged.
      s->Destroy();
      s = sprite;
      return sprite;
    }
  }
  sprites_.push_back(sprite);
  return sprite;
}

std::shared_ptr<Sprite> SpriteAtlas::GetSprite(const std::string& name) const {
  if (!IsAlive()) return nullptr;
  for (auto& s : sprites_) {
    if (s->Name() == name) return s;
  }
  return nullptr;
}

// Compares identity, not name: a replaced sprite, or one of the same name from another atlas, does
// not match.
bool SpriteAtlas::CanBindTo(const Sprite& sprite) const {
  for (auto& s : sprites_) {
    if (s.get() == &sprite) return true;
  }
  return false;
}

void SpriteAtlas::OnKilled() {
  // The sprites stay in the list, dead, so SpriteCount is unchanged; GetSprite checks the atlas
  // first and returns null from then on.
  for (auto& s : sprites_) s->Destroy();
}

}  // namespace engine
