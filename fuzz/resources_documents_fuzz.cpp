// Any text as a prefab, sprite atlas, material or manifest document (the first byte picks
// which): each reader refuses it with a logged error or yields an object that keeps its
// promises (sprites inside the texture with unique names, manifests and materials that read
// back from their own text, dependency lists without the bundle itself or repeats).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "engine/assets/AssetBundleManifest.h"
#include "engine/assets/Material.h"
#include "engine/assets/SpriteAtlas.h"
#include "engine/assets/Texture2D.h"
#include "engine/core/Log.h"
#include "engine/scene/Prefab.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    engine::Log::SetHandler(&engine::Log::Silent);
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  static auto texture = std::make_shared<engine::Texture2D>(64, 32);
  switch (data[0] % 4) {
    case 0:
      (void)engine::Prefab::FromText("fuzz", text);
      break;
    case 1: {
      auto atlas = engine::SpriteAtlas::FromText("fuzz", text, [](const std::string& entry) {
        return entry == "Atlas.png" ? texture : nullptr;
      });
      if (!atlas) break;
      std::set<std::string> names;
      for (const auto& s : atlas->GetSprites()) {
        const auto r = s->TextureRect();
        if (!names.insert(s->Name()).second) std::abort();
        if (!(r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.x + r.width <= 64 &&
              r.y + r.height <= 32)) {
          std::abort();
        }
      }
      break;
    }
    case 2: {
      auto m = engine::Material::FromText("fuzz", text);
      if (m && !engine::Material::FromText("again", m->ToText())) std::abort();
      break;
    }
    default: {
      auto m = engine::AssetBundleManifest::FromText("fuzz", text);
      if (!m) break;
      auto again = engine::AssetBundleManifest::FromText("again", m->ToText());
      if (!again) std::abort();
      for (const auto& b : m->GetAllAssetBundles()) {
        std::set<std::string> seen;
        for (const auto& d : m->GetAllDependencies(b)) {
          if (d == b || !seen.insert(d).second) std::abort();
        }
        if (again->GetAllDependencies(b) != m->GetAllDependencies(b)) std::abort();
      }
      break;
    }
  }
  return 0;
}
