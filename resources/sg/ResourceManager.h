// SG::ResourceManager: one pool per object template path. Templates come from the bundle
// resource manager (LoadPrefab / LoadPrefabAsync); a pool keeps only its clones, releasing the
// template's own reference at once (its bundle reference stays). Objects are matched to pools
// by name alone, so a pooled object must keep the name its pool gives it. Pools are never
// removed, except all at once by the developer's reload. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "resources/sg/Pool.h"

namespace engine {
class SceneObject;
class Transform;
}  // namespace engine

namespace SG {

class ResourceManager {
 public:
  // The current game's instance, made on first use with its root: a scene object
  // "ResourceManager", kept across scene loads and inactive, parent of every pool root.
  static ResourceManager& Instance();

  // An instance without a root, as the scripts' constructor makes it; it cannot create pools.
  ResourceManager();
  ~ResourceManager();

  bool InitIncreamentPool(const std::string& name, int size);
  // True when the pool exists or was made; false (logged) when the template cannot be loaded.
  bool InitPool(const std::string& name, int size,
                PoolInflationType type = PoolInflationType::DOUBLE);
  // onFinish() once the pool exists; a request while the template is loading is dropped.
  void InitPoolAsync(const std::string& name, int size, std::function<void()> onFinish = nullptr,
                     PoolInflationType type = PoolInflationType::INCREMENT);
  std::shared_ptr<engine::SceneObject> GetObjectFromPool(const std::string& name,
                                                         bool autoActive = true,
                                                         int autoCreate = 0);
  void GetObjectFromPoolAsync(
      const std::string& name, bool autoActive = true, int autoCreate = 0,
      std::function<void(const std::shared_ptr<engine::SceneObject>&)> onFinish = nullptr);
  bool IsPoolExist(const std::string& name) const { return _str2Pool.count(name) > 0; }
  // engine::ArgumentNullError "GameObject to collect cannot be null." when absent.
  bool Collect(const std::shared_ptr<engine::SceneObject>& obj);
  // Resets scale, deactivates and detaches first, whether or not a pool takes the object.
  // engine::ArgumentNullError "Transform to collect cannot be null." when absent.
  bool Collect(engine::Transform* transform);

  Pool* FindPool(const std::string& name) const;
  // The developer's reload, after templates were rebuilt: every pool goes, with its root and
  // the clones under it, so the next InitPool takes its template as the bundles hold it now.
  // Objects handed out and moved elsewhere stay where they are.
  void DropPools();
  bool IsLoading(const std::string& name) const { return _str2load.count(name) > 0; }
  engine::SceneObject* Root() const { return _root.get(); }

 private:
  // Makes the pool from `prefab` unless it exists, then releases the template's own reference
  // (its bundle reference stays).
  void AdoptTemplate(const std::string& name, const engine::Prefab& prefab, int size,
                     PoolInflationType type);

  std::map<std::string, std::unique_ptr<Pool>> _str2Pool;
  std::map<std::string, bool> _str2load;
  std::shared_ptr<engine::SceneObject> _root;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace SG
