/*
 * Keeps pools of scene object clones keyed by template path, and hands objects out and takes them
 * back by name. A request for a missing pool loads its template through
 * ResourceManagement::ResourceManager, directly or with callbacks, and both routes meet in
 * AdoptTemplate, which builds the pool under the shared root. _str2Pool holds the finished pools
 * and _str2load marks the paths whose asynchronous load is still running. Callbacks can outlive
 * the manager, so they test a weak copy of _alive before they touch it.
 */
#include "resources/sg/ResourceManager.h"

#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/scene/Prefab.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/Transform.h"
#include "resources/ResourceManager.h"

namespace SG {
namespace {

struct Pools {
  std::unique_ptr<ResourceManager> manager;
};

}  // namespace

ResourceManager& ResourceManager::Instance() {
  KEEL_ASSERT_MAIN_THREAD();
  // This must stay a reference: the assignment below has to fill the game's slot, not a local
  // copy.
  auto& slot = engine::GameSlot<Pools>().manager;
  if (!slot) {
    slot = std::make_unique<ResourceManager>();
    slot->_root = engine::SceneObject::Create("ResourceManager");
    engine::SceneManager::KeepAcrossLoads(*slot->_root);
    slot->_root->SetActive(false);
  }
  return *slot;
}

ResourceManager::ResourceManager() = default;
ResourceManager::~ResourceManager() {
  *_alive = false;
}

// The map owns the pool, so the returned pointer is good only until DropPools().
Pool* ResourceManager::FindPool(const std::string& name) const {
  auto it = _str2Pool.find(name);
  return it == _str2Pool.end() ? nullptr : it->second.get();
}

// Load marks are left alone, so a template still on its way makes a new pool when it arrives after
// the drop.
void ResourceManager::DropPools() {
  for (auto& [name, pool] : _str2Pool) {
    if (engine::SceneObject* root = pool->Root(); engine::Alive(root)) root->Destroy();
  }
  _str2Pool.clear();
}

bool ResourceManager::InitIncreamentPool(const std::string& name, int size) {
  return InitPool(name, size, PoolInflationType::INCREMENT);
}

void ResourceManager::AdoptTemplate(const std::string& name, const engine::Prefab& prefab, int size,
                                    PoolInflationType type) {
  // For a pool that already exists, size and type are ignored; only the template's reference is
  // handled.
  if (!_str2Pool.count(name)) {
    if (!engine::Alive(_root)) {
      throw engine::InvalidOperationError(
          "this pool manager has no root; use ResourceManager.Instance");
    }
    _str2Pool[name] = std::make_unique<Pool>(name, prefab, *_root, size, type);
  }
  // The pool keeps clones only. A template that arrives for a pool made meanwhile by a
  // synchronous request still took its reference, and gives it back the same way.
  ResourceManagement::ResourceManager::instance().UnloadPrefab(name, false);
}

bool ResourceManager::InitPool(const std::string& name, int size, PoolInflationType type) {
  // An existing pool counts as success even if it was made with another size or inflation type.
  if (_str2Pool.count(name)) return true;
  auto prefab = ResourceManagement::ResourceManager::instance().LoadPrefab(name, false);
  if (!engine::Alive(prefab)) {
    engine::Log::Error("InitPool failed, cause cannot find prefab :" + name);
    return false;
  }
  AdoptTemplate(name, *prefab, size, type);
  return true;
}

void ResourceManager::InitPoolAsync(const std::string& name, int size,
                                    std::function<void()> onFinish, PoolInflationType type) {
  // The mark is tested before the pool, so while a load runs a second request ends here and its
  // onFinish is not kept.
  if (_str2load.count(name)) return;
  if (_str2Pool.count(name)) {
    if (onFinish) onFinish();
    return;
  }
  // The mark must be set before the load starts, because a cached template can be delivered before
  // LoadPrefabAsync returns. Set afterwards, it would never be erased and would block later
  // requests.
  _str2load[name] = true;
  // The manager holds the only strong reference, so this one expires when the manager is
  // destroyed.
  std::weak_ptr<bool> alive = _alive;
  ResourceManagement::ResourceManager::instance().LoadPrefabAsync(
      name, false,
      [this, alive, name, size, type, onFinish](const std::shared_ptr<engine::Prefab>& prefab) {
        if (alive.expired()) return;
        // Erased before onFinish runs, so the callback already sees IsLoading() as false.
        _str2load.erase(name);
        // A template that arrives dead still took a reference, which is given back here; onFinish
        // is not called.
        if (!engine::Alive(prefab)) {
          engine::Log::Error("InitPool failed, cause cannot find prefab :" + name);
          ResourceManagement::ResourceManager::instance().UnloadPrefab(name, false);
          return;
        }
        AdoptTemplate(name, *prefab, size, type);
        if (onFinish) onFinish();
      },
      [this, alive, name] {
        // The template never arrived: clear the mark so that a later request tries again.
        if (alive.expired()) return;
        _str2load.erase(name);
        engine::Log::Error("InitPool failed, cause cannot find prefab :" + name);
      });
}

std::shared_ptr<engine::SceneObject> ResourceManager::GetObjectFromPool(const std::string& name,
                                                                        bool autoActive,
                                                                        int autoCreate) {
  // autoCreate is both switch and size: 0 never creates a pool, while 3 makes one of size 3 when
  // none exists. A failed creation ends in the null return below.
  if (autoCreate > 0 && !_str2Pool.count(name))
    InitPool(name, autoCreate, PoolInflationType::INCREMENT);
  Pool* pool = FindPool(name);
  return pool ? pool->Pop(autoActive) : nullptr;
}

void ResourceManager::GetObjectFromPoolAsync(
    const std::string& name, bool autoActive, int autoCreate,
    std::function<void(const std::shared_ptr<engine::SceneObject>&)> onFinish) {
  std::weak_ptr<bool> alive = _alive;
  // The pool is looked up when the object is handed out, because it may not exist yet when this is
  // built. If it is gone by then, onFinish receives null.
  auto handOut = [this, alive, name, autoActive, onFinish] {
    if (alive.expired()) return;
    Pool* pool = FindPool(name);
    auto obj = pool ? pool->Pop(autoActive) : nullptr;
    if (onFinish) onFinish(obj);
  };
  // With a pool present, onFinish runs before this call returns. With no pool and autoCreate at 0,
  // nothing happens and onFinish is not called.
  if (_str2Pool.count(name)) {
    handOut();
  } else if (autoCreate > 0) {
    InitPoolAsync(name, autoCreate, handOut, PoolInflationType::INCREMENT);
  }
}

bool ResourceManager::Collect(const std::shared_ptr<engine::SceneObject>& obj) {
  if (!engine::Alive(obj)) throw engine::ArgumentNullError("GameObject to collect cannot be null.");
  Pool* pool = FindPool(obj->Name());
  // An object whose name matches no pool is not touched by this overload; the caller keeps it.
  if (!pool) return false;
  pool->Push(obj);
  return true;
}

bool ResourceManager::Collect(engine::Transform* transform) {
  if (!engine::Alive(transform))
    throw engine::ArgumentNullError("Transform to collect cannot be null.");
  transform->SetLocalScale({1, 1, 1});
  engine::SceneObject& object = transform->GetSceneObject();
  object.SetActive(false);
  transform->SetParent(nullptr, false);
  return Collect(object.Shared());
}

}  // namespace SG
