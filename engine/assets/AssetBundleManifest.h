// The platform manifest: every bundle of a build with its direct dependencies. It is the asset
// named "AssetBundleManifest" inside the platform manifest bundle (the bundle named after the
// platform, e.g. "Android"), JSON:
//
//   {"bundles": {"ui/main.prefab.ab": ["textures/icons.ab"], "textures/icons.ab": []}}
//
// Bundle names keep the case the packager gave them (lower case).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Object.h"

namespace engine {

class AssetBundleManifest : public Object {
  KEEL_OBJECT(AssetBundleManifest, Object)

 public:
  AssetBundleManifest() : Object("AssetBundleManifest") {}

  // Null, with a logged error naming `name`, when the text is not a manifest of that shape.
  static std::shared_ptr<AssetBundleManifest> FromText(const std::string& name,
                                                       const std::string& text);
  std::string ToText() const;

  // Adds or replaces a bundle with its direct dependencies.
  void SetBundle(const std::string& bundle, std::vector<std::string> directDependencies);

  // Every bundle, sorted by name.
  std::vector<std::string> GetAllAssetBundles() const;
  // Direct dependencies as listed; empty for an unknown bundle.
  std::vector<std::string> GetDirectDependencies(const std::string& bundle) const;
  // Every bundle `bundle` needs, directly or through others: each once, never `bundle`
  // itself, a bundle's own dependencies before it (a cycle is cut where it closes).
  std::vector<std::string> GetAllDependencies(const std::string& bundle) const;

 private:
  std::map<std::string, std::vector<std::string>> bundles_;
};

}  // namespace engine
