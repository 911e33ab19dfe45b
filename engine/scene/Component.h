// Scene components: the behaviour attached to a scene object, called by the player loop.
//
// Lifecycle, as engines do it: Awake once, the first time the object is active in the
// hierarchy (fields from a scene or prefab are set before it); OnEnable each time the
// component becomes enabled and active; Start once, before its first FixedUpdate or Update;
// then FixedUpdate / Update / LateUpdate / OnGUI every frame while enabled and active;
// OnDisable when it stops being so; OnDestroy once at destruction (end of frame), if Awake ran.
// A component that throws from a callback has the error logged; the frame goes on.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Object.h"
#include "engine/tasks/FrameTask.h"

namespace engine {

class SceneObject;
class Transform;
class World;

class Component : public Object {
  KEEL_OBJECT(Component, Object)

 public:
  Component();
  ~Component() override;

  SceneObject& GetSceneObject() const { return *owner_; }
  SceneObject* Owner() const { return owner_; }
  Transform& GetTransform() const;
  const std::string& Name() const;  // the scene object's name

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // Enabled, and its scene object active in the hierarchy, and not destroyed.
  bool IsActiveAndEnabled() const { return live_; }

  // Destroys the component at the end of the frame (the Transform cannot be destroyed).
  void Destroy() override;
  void DestroyImmediate();

  template <class T>
  std::shared_ptr<T> GetComponent() const;

  // Frame tasks hosted by this component. The first step runs inside StartTask. A task cannot
  // start on an inactive or destroyed host: the start is refused with a logged error and an
  // empty handle.
  TaskHandle StartTask(FrameTask task);
  void StopTask(const TaskHandle& task);
  void StopAllTasks();

  // Calls `fn` after `delay` seconds of game time, then every `period` seconds (period <= 0:
  // once). `name` lets CancelInvoke(name) stop one kind; CancelInvoke() stops all of them.
  void Invoke(std::string name, std::function<void()> fn, double delay);
  void InvokeRepeating(std::string name, std::function<void()> fn, double delay, double period);
  void CancelInvoke();
  void CancelInvoke(const std::string& name);
  bool IsInvoking() const;
  bool IsInvoking(const std::string& name) const;

  // Lifecycle and events, overridden by behaviours.
  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  virtual void FixedUpdate() {}
  virtual void Update() {}
  virtual void LateUpdate() {}
  virtual void OnGUI() {}
  virtual void OnPostRender() {}
  virtual void OnRectDimensionsChanged() {}
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  virtual void OnApplicationFocus(bool /*hasFocus*/) {}
  virtual void OnApplicationPause(bool /*paused*/) {}
  virtual void OnApplicationQuit() {}

  // Transforms are components without a lifecycle of their own.
  virtual bool IsBehaviour() const { return true; }

 protected:
  void OnKilled() override;

 private:
  friend class SceneObject;
  friend class World;
  friend class TaskScheduler;
  friend struct ComponentAccess;

  SceneObject* owner_ = nullptr;
  // Set when the component dies: its object no longer owns it, so it keeps the (dead) object
  // allocated for owner_ instead, and no ownership cycle outlives the tree.
  std::shared_ptr<SceneObject> deadOwner_;
  World* world_ = nullptr;
  bool enabled_ = true;
  bool awoken_ = false;
  bool started_ = false;
  bool live_ = false;  // OnEnable has run and OnDisable has not
  bool startQueued_ = false;
  bool pendingDestroy_ = false;
  int slot_ = -1;  // index in the world's behaviour list
  std::vector<std::shared_ptr<TaskState>> tasks_;
};

}  // namespace engine

// Component::GetComponent needs the whole scene object.
#include "engine/scene/SceneObject.h"
