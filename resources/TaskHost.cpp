/*
 * Chooses the component that runs the frame tasks of resource loads and starts them on it. Start
 * asks the wired callback on each call, so a host that appears or goes away later is noticed, and
 * falls back to a hidden component made on demand. Callbacks and hidden component share one
 * HostState.
 */
#include "resources/TaskHost.h"

#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/io/Application.h"
#include "engine/scene/Component.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/World.h"

namespace ResourceManagement {
namespace {

// Only hosts tasks; it has no behaviour of its own.
class LoadTaskStub : public engine::Component {
  KEEL_OBJECT(LoadTaskStub, engine::Component)
};

struct HostState {
  std::function<engine::Component*()> host;
  std::function<std::string()> platform;
  std::weak_ptr<engine::Component> hidden;
  engine::World* hiddenWorld = nullptr;
};

HostState& State() {
  return engine::GameSlot<HostState>();
}

engine::Component* Hidden() {
  auto& s = State();
  engine::World* world = engine::World::Current();
  if (!world) return nullptr;
  auto c = s.hidden.lock();
  // Made anew when the component has died or the current world is another one. The stored world
  // pointer is only compared, not followed, so it may outlive its world.
  if (!engine::Alive(c) || s.hiddenWorld != world) {
    auto object = engine::SceneObject::Create("ResourceManagementTasks");
    engine::SceneManager::KeepAcrossLoads(*object);
    c = object->AddComponent<LoadTaskStub>();
    s.hidden = c;
    s.hiddenWorld = world;
  }
  return c.get();
}

}  // namespace

void TaskHost::Set(std::function<engine::Component*()> host) {
  State().host = std::move(host);
}

void TaskHost::SetPlatform(std::function<std::string()> platform) {
  State().platform = std::move(platform);
}

bool TaskHost::Start(engine::FrameTask task) {
  engine::Component* host = State().host ? State().host() : nullptr;
  // A wired host that is inactive or disabled is passed over as well.
  if (!host || !host->IsActiveAndEnabled()) host = Hidden();
  if (!host) {
    engine::Log::Error("resource load cannot start: no engine player is running");
    return false;
  }
  return host->StartTask(std::move(task)).IsValid();
}

std::string TaskHost::Platform() {
  if (State().platform) return State().platform();
  return engine::RuntimePlatformName(engine::Application::Platform());
}

}  // namespace ResourceManagement
