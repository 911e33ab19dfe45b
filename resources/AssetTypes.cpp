/*
 * Finds the engine type for a name by comparing it with a fixed list of types. A type missing from
 * the list cannot be named by scripts, so a new asset type has to be added here as well as to the
 * includes.
 */
#include "resources/AssetTypes.h"

#include "engine/assets/AssetBundle.h"
#include "engine/assets/AssetBundleManifest.h"
#include "engine/assets/AudioClip.h"
#include "engine/assets/Material.h"
#include "engine/assets/Shader.h"
#include "engine/assets/Sprite.h"
#include "engine/assets/SpriteAtlas.h"
#include "engine/assets/TextAsset.h"
#include "engine/assets/Texture2D.h"
#include "engine/scene/Prefab.h"

namespace ResourceManagement {

// The comparison is exact, including case: "Texture2D" is found, "texture2d" gives null.
engine::TypeId AssetTypeByName(const std::string& name) {
  for (engine::TypeId t :
       {engine::Object::StaticType(), engine::AssetBundle::StaticType(),
        engine::AssetBundleManifest::StaticType(), engine::AudioClip::StaticType(),
        engine::Material::StaticType(), engine::Shader::StaticType(), engine::Sprite::StaticType(),
        engine::SpriteAtlas::StaticType(), engine::TextAsset::StaticType(),
        engine::Texture2D::StaticType(), engine::Prefab::StaticType()}) {
    if (name == t->name) return t;
  }
  return nullptr;
}

}  // namespace ResourceManagement
