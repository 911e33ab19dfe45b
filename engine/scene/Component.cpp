/*
 * Carries a component's requests to the world that holds it: enabling, destruction, frame tasks
 * and timed calls are checked here and carried out by the World or its task scheduler. While
 * world_ is null, task and timer requests are refused or ignored, and destruction kills the
 * component on the spot. OnKilled drops the tasks and timers that are still pending.
 */
#include "engine/scene/Component.h"

#include "engine/core/Log.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/Transform.h"
#include "engine/scene/World.h"

namespace engine {

Component::Component() = default;
Component::~Component() = default;

Transform& Component::GetTransform() const {
  return owner_->GetTransform();
}

const std::string& Component::Name() const {
  static const std::string empty;
  return owner_ ? owner_->Name() : empty;
}

void Component::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  // Without a world just the flag is stored, as when a document sets it before attaching the
  // component.
  if (world_ && IsAlive()) world_->RefreshComponent(*this);
}

void Component::Destroy() {
  // pendingDestroy_ keeps a second call from queuing the component twice.
  if (!IsAlive() || pendingDestroy_ || !IsBehaviour()) return;
  if (!world_) {
    Kill();
    return;
  }
  pendingDestroy_ = true;
  world_->QueueDestroy(this);
}

void Component::DestroyImmediate() {
  if (!IsAlive() || !IsBehaviour()) return;
  if (!world_) {
    Kill();
    return;
  }
  world_->DestroyComponentNow(*this);
}

TaskHandle Component::StartTask(FrameTask task) {
  if (!task.Valid()) return {};
  if (!IsAlive() || !world_ || !owner_ || !owner_->ActiveInHierarchy()) {
    Log::Error("Frame task couldn't be started because the scene object '" + Name() +
               "' is inactive or destroyed");
    return {};
  }
  return world_->Tasks().Start(*this, std::move(task));
}

void Component::StopTask(const TaskHandle& task) {
  // The host check keeps a component from stopping a task that another one hosts.
  if (world_ && task.IsValid() && task.State()->host == this) world_->Tasks().Stop(task.State());
}

void Component::StopAllTasks() {
  if (!world_) return;
  // Stopping a task may touch tasks_, so the loop runs over a list moved out of the member.
  auto tasks = std::move(tasks_);
  tasks_.clear();
  for (auto& t : tasks) world_->Tasks().Stop(t);
}

void Component::Invoke(std::string name, std::function<void()> fn, double delay) {
  if (world_ && IsAlive())
    world_->Tasks().AddInvoke(*this, std::move(name), std::move(fn), delay, 0);
}

void Component::InvokeRepeating(std::string name, std::function<void()> fn, double delay,
                                double period) {
  if (world_ && IsAlive())
    world_->Tasks().AddInvoke(*this, std::move(name), std::move(fn), delay, period);
}

void Component::CancelInvoke() {
  // A null name means no filter, so timers of every name are cancelled.
  if (world_) world_->Tasks().CancelInvokes(*this, nullptr);
}

void Component::CancelInvoke(const std::string& name) {
  if (world_) world_->Tasks().CancelInvokes(*this, &name);
}

bool Component::IsInvoking() const {
  return world_ && world_->Tasks().HasInvokes(*this, nullptr);
}

bool Component::IsInvoking(const std::string& name) const {
  return world_ && world_->Tasks().HasInvokes(*this, &name);
}

void Component::OnKilled() {
  StopAllTasks();
  CancelInvoke();
}

}  // namespace engine
