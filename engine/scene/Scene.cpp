/*
 * Gives static access to scene loading by passing each request to the current World, which owns
 * the scenes and does the work. Requests made with no world running are logged by Need and return
 * null, 0 or nothing. ActiveScene and RemoveLoadedListener skip the log.
 */
#include "engine/scene/Scene.h"

#include "engine/core/Log.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/Transform.h"
#include "engine/scene/World.h"

namespace engine {

std::vector<std::shared_ptr<SceneObject>> Scene::RootObjects() const {
  std::vector<std::shared_ptr<SceneObject>> out;
  if (!world_) return out;
  for (auto& o : world_->Objects()) {
    // A root has no parent; the scene test leaves out the roots of other scenes, since the world
    // lists the objects of all of them.
    if (o->IsAlive() && !o->GetTransform().Parent() && o->GetScene() == this) out.push_back(o);
  }
  return out;
}

namespace {
World* Need(const char* what) {
  World* w = World::Current();
  if (!w) Log::Error(std::string(what) + ": no engine player is running");
  return w;
}
}  // namespace

Scene* SceneManager::ActiveScene() {
  World* w = World::Current();
  return w ? w->ActiveScene() : nullptr;
}

void SceneManager::LoadScene(const std::string& name, LoadSceneMode mode) {
  if (World* w = Need("LoadScene")) w->RequestSceneLoad(name, mode);
}

Scene* SceneManager::LoadSceneFromText(const std::string& name, const std::string& json, LoadSceneMode mode) {
  World* w = Need("LoadScene");
  return w ? w->LoadSceneText(name, json, mode) : nullptr;
}

Scene* SceneManager::LoadSceneNow(const std::string& name, LoadSceneMode mode) {
  World* w = Need("LoadScene");
  if (!w) return nullptr;
  // No source installed and a source that does not know the name both end as an empty optional, so
  // they share one error.
  auto text = w->SceneSource() ? w->SceneSource()(name) : std::nullopt;
  if (!text) {
    Log::Error("Scene '" + name + "' couldn't be loaded: it is not in the application package");
    return nullptr;
  }
  return w->LoadSceneText(name, *text, mode);
}

void SceneManager::SetSource(Source source) {
  if (World* w = Need("SetSource")) w->SetSceneSource(std::move(source));
}

int SceneManager::AddLoadedListener(LoadedListener listener) {
  World* w = Need("AddLoadedListener");
  return w ? w->AddLoadedListener(std::move(listener)) : 0;
}

void SceneManager::RemoveLoadedListener(int id) {
  if (World* w = World::Current()) w->RemoveLoadedListener(id);
}

void SceneManager::KeepAcrossLoads(SceneObject& object) {
  // Goes by the object's own world rather than the current one, and does nothing for an object
  // without a world.
  if (World* w = object.GetWorld()) w->MoveToKeepScene(object);
}

}  // namespace engine
