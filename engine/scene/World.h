// The world: every live scene object, the behaviour list the player loop walks, the frame-task
// scheduler, timers, the loaded scenes and the frame's time. One world exists per player; it
// is the "current" one while its player lives. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Object.h"
#include "engine/scene/Scene.h"
#include "engine/tasks/TaskScheduler.h"

namespace engine {

class Component;
class SceneObject;
class Transform;

struct TimeState {
  double time = 0;       // game time at the start of this frame (scaled)
  double deltaTime = 0;  // game time since the previous frame
  double unscaledTime = 0;
  double unscaledDeltaTime = 0;
  double realtime = 0;  // clock time since the player started
  double fixedTime = 0;
  double fixedDeltaTime = 0.02;
  double maximumDeltaTime = 1.0 / 3.0;
  double timeScale = 1;
  int64_t frameCount = 0;
  bool inFixedStep = false;
};

class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // The world of the living player; null when none.
  static World* Current();

  TimeState& Time() { return time_; }
  // The frame tasks and invokes of this world's components.
  TaskScheduler& Tasks() { return tasks_; }

  Scene* ActiveScene() { return active_; }
  Scene* KeepScene() { return keep_.get(); }
  Scene* NewScene(const std::string& name);
  const std::vector<std::unique_ptr<Scene>>& Scenes() const { return scenes_; }
  const std::vector<std::shared_ptr<SceneObject>>& Objects() const { return objects_; }

  std::shared_ptr<SceneObject> CreateObject(std::string name, bool ui, Scene* scene);

  // While loading a document, components are attached without lifecycle calls; EndLoad then
  // activates the new roots (Awake and OnEnable object by object).
  void BeginLoad();
  void EndLoad(const std::vector<std::shared_ptr<SceneObject>>& roots);
  bool Loading() const { return loadDepth_ > 0; }

  // Frame steps, in the order the player calls them.
  void RunFixedSteps();
  void RunStarts();
  void RunUpdate();
  void RunTaskSlot();
  void RunLateUpdate();
  void RunPostRender();
  void RunGui();
  void RunEndOfFrame();
  void RunDestruction();
  void RunSceneLoads();
  void BroadcastFocus(bool focus);
  void BroadcastPause(bool paused);
  void BroadcastQuit();
  // Destroys everything now (player shutdown).
  void DestroyAll();

  // Cameras: objects whose components get OnPostRender.
  void RegisterCamera(SceneObject* object);
  void UnregisterCamera(SceneObject* object);

  // Internal plumbing used by SceneObject and Component.
  void AddObject(const std::shared_ptr<SceneObject>& object);
  void AddBehaviour(Component* c);
  void QueueDestroy(SceneObject* object);
  void QueueDestroy(Component* c);
  void DestroyObjectNow(SceneObject& object);
  void DestroyComponentNow(Component& c);
  // Recomputes activeInHierarchy below `object` and runs the lifecycle changes it causes.
  void RefreshActive(SceneObject& object);
  void RefreshComponent(Component& c);
  void RequestSceneLoad(std::string name, LoadSceneMode mode);
  Scene* LoadSceneText(const std::string& name, const std::string& text, LoadSceneMode mode);
  void SetSceneSource(SceneManager::Source source) { sceneSource_ = std::move(source); }
  const SceneManager::Source& SceneSource() const { return sceneSource_; }
  int AddLoadedListener(SceneManager::LoadedListener l);
  void RemoveLoadedListener(int id);
  void MoveToKeepScene(SceneObject& root);

 private:
  void CompactBehaviours();
  void SyncSlot(Component& c);
  void MergeAdded();
  template <class Fn>
  void ForEachLive(Fn&& fn);

  TimeState time_;
  std::vector<std::shared_ptr<SceneObject>> objects_;
  // The per-frame walk reads only this array: a component pointer and whether it is due
  // (enabled, active, started), so the flags never cost a visit to the component itself.
  struct Slot {
    Component* c;
    bool runnable;
  };
  std::vector<Slot> behaviours_;
  // Behaviours added during a pass wait here, so that a pass never moves the array it walks.
  std::vector<Component*> addedDuringPass_;
  int passDepth_ = 0;
  bool behavioursDirty_ = false;
  std::vector<std::shared_ptr<Object>> startQueue_;
  std::vector<std::shared_ptr<Object>> destroyObjects_;
  std::vector<std::shared_ptr<Object>> destroyComponents_;
  TaskScheduler tasks_{time_};
  std::vector<SceneObject*> cameras_;
  std::vector<std::unique_ptr<Scene>> scenes_;
  std::unique_ptr<Scene> keep_;
  Scene* active_ = nullptr;
  int nextSceneHandle_ = 1;
  int loadDepth_ = 0;
  struct PendingLoad {
    std::string name;
    LoadSceneMode mode;
  };
  std::vector<PendingLoad> pendingLoads_;
  SceneManager::Source sceneSource_;
  std::vector<std::pair<int, SceneManager::LoadedListener>> loadedListeners_;
  int nextListener_ = 1;
  World* previous_ = nullptr;
};

}  // namespace engine
