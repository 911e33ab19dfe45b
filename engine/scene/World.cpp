/*
 * Runs the life of scene objects and components: creation, activation, frame callbacks,
 * destruction and scene loads. A behaviour gets Awake once its object is first active, then
 * OnEnable, then Start from a queue, and only after that do the ForEachLive passes call it. The
 * component's flags hold that state, and SyncSlot copies it into the array the passes walk.
 * Callbacks may change the world while it is being walked, so additions made during a pass,
 * starts, destroy requests and scene loads are queued and drained by later steps.
 */
#include "engine/scene/World.h"

#include <algorithm>
#include <exception>
#include <functional>

#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/scene/Component.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/Transform.h"
#include "engine/scene/TypeRegistry.h"
#include "engine/scene/UiTransform.h"

namespace engine {
namespace {

// The game's living world: the newest one made, until it ends (then the one before it).
struct CurrentWorld {
  World* world = nullptr;
};

// Every component callback goes through here: an error is logged and the frame goes on.
template <class Fn>
void Guard(Fn&& fn) {
  try {
    fn();
  } catch (...) {
    Log::CaughtException("unknown exception in a component callback");
  }
}

std::shared_ptr<Component> SharedOf(Component* c) {
  return std::static_pointer_cast<Component>(c->shared_from_this());
}

// A dead component drops the references its registered fields hold.
void ReleaseFields(Component& c) {
  for (const TypeEntry* e : TypeRegistry::Chain(c.GetType())) {
    for (const FieldInfo& f : e->fields) {
      if (f.release) f.release(c);
    }
  }
}

}  // namespace

// The keep scene has handle -1 and stays out of scenes_, while NewScene numbers the others from 1.
// The world current until now is remembered so that the destructor can put it back.
World::World() : keep_(std::make_unique<Scene>(this, "KeepAcrossLoads", -1)) {
  auto& current = GameSlot<CurrentWorld>();
  previous_ = current.world;
  current.world = this;
  active_ = NewScene("Untitled");
}

World::~World() {
  // Runs before the current pointer is restored, so that OnDisable and OnDestroy callbacks still
  // find this world through Current() if it is the newest.
  DestroyAll();
  CurrentWorld* current = FindGameSlot<CurrentWorld>();
  if (current && current->world == this) current->world = previous_;
}

World* World::Current() {
  CurrentWorld* current = FindGameSlot<CurrentWorld>();
  return current ? current->world : nullptr;
}

Scene* World::NewScene(const std::string& name) {
  scenes_.push_back(std::make_unique<Scene>(this, name, nextSceneHandle_++));
  return scenes_.back().get();
}

std::shared_ptr<SceneObject> World::CreateObject(std::string name, bool ui, Scene* scene) {
  std::shared_ptr<SceneObject> o(new SceneObject(this, std::move(name)));
  std::shared_ptr<Transform> t =
      ui ? std::make_shared<UiTransform>() : std::make_shared<Transform>();
  t->owner_ = o.get();
  t->world_ = this;
  o->transform_ = t;
  o->components_.push_back(t);
  o->scene_ = scene ? scene : active_;
  AddObject(o);
  // The flag can be set directly because the new object holds only its transform, so there is no
  // behaviour to wake. During a load it is left for EndLoad, whose RefreshActive sets it along
  // with the lifecycle calls.
  if (!Loading()) o->activeInHierarchy_ = o->activeSelf_;
  if (auto* u = o->GetUiTransform()) u->Relayout();
  return o;
}

void World::AddObject(const std::shared_ptr<SceneObject>& object) {
  objects_.push_back(object);
}

// Appending could reallocate the array under a running pass, so during one the component waits
// with slot -1 instead. The runnable flag is worked out when the slot is made, which also covers
// changes of state that happened while it waited.
void World::AddBehaviour(Component* c) {
  if (passDepth_ > 0) {
    c->slot_ = -1;
    addedDuringPass_.push_back(c);
    return;
  }
  c->slot_ = static_cast<int>(behaviours_.size());
  behaviours_.push_back({c, c->live_ && c->started_});
}

void World::MergeAdded() {
  auto added = std::move(addedDuringPass_);
  addedDuringPass_.clear();
  for (Component* c : added) AddBehaviour(c);
}

// Call this after every change to live_ or started_, or the passes go by the old state. Slot -1,
// or a slot that holds another component, is left alone.
void World::SyncSlot(Component& c) {
  if (c.slot_ >= 0 && static_cast<size_t>(c.slot_) < behaviours_.size() &&
      behaviours_[c.slot_].c == &c) {
    behaviours_[c.slot_].runnable = c.live_ && c.started_;
  }
}

void World::BeginLoad() {
  ++loadDepth_;
}

void World::EndLoad(const std::vector<std::shared_ptr<SceneObject>>& roots) {
  if (loadDepth_ > 0) --loadDepth_;
  // Only the outermost EndLoad activates anything; a nested one returns here, and its objects are
  // reached through the outer call's roots.
  if (loadDepth_ > 0) return;
  for (auto& r : roots) {
    // Awake in an earlier root may have destroyed this one.
    if (Alive(r)) RefreshActive(*r);
  }
}

// Works from the top down: the parent's activeInHierarchy_ must be settled before this runs, since
// it is read and not recomputed. An object's own behaviours are refreshed before its children.
void World::RefreshActive(SceneObject& object) {
  if (Loading()) return;
  const Transform* parent = object.GetTransform().Parent();
  const bool active = object.activeSelf_ && (!parent || parent->Owner()->activeInHierarchy_);
  object.activeInHierarchy_ = active;
  // Copies: callbacks may add or remove components and children.
  auto comps = object.components_;
  for (auto& c : comps) {
    if (c->IsBehaviour()) RefreshComponent(*c);
  }
  auto children = object.GetTransform().Children();
  for (auto* child : children) {
    if (child->Owner()->IsAlive()) RefreshActive(*child->Owner());
  }
}

// Brings one behaviour in line with its object's state. A disabled component on an active object
// gets Awake but no OnEnable; enabling it later gives OnEnable and queues Start, without a second
// Awake. Each flag is set before its callback, so a callback that comes back here does not trigger
// the same call again.
void World::RefreshComponent(Component& c) {
  if (!c.IsAlive() || !c.IsBehaviour() || !c.owner_ || Loading()) return;
  auto keep = SharedOf(&c);
  const bool active = c.owner_->activeInHierarchy_;
  if (active && !c.awoken_) {
    c.awoken_ = true;
    Guard([&] { c.Awake(); });
    if (!c.IsAlive()) return;
  }
  // Read again, not taken from `active`, because Awake may have disabled the component or
  // deactivated its object.
  const bool shouldLive = c.owner_->activeInHierarchy_ && c.enabled_ && c.IsAlive();
  if (shouldLive && !c.live_) {
    c.live_ = true;
    SyncSlot(c);
    // startQueued_ keeps a component that is switched off and on before the next RunStarts from
    // being queued twice.
    if (!c.started_ && !c.startQueued_) {
      c.startQueued_ = true;
      startQueue_.push_back(c.shared_from_this());
    }
    Guard([&] { c.OnEnable(); });
  } else if (!shouldLive && c.live_) {
    c.live_ = false;
    SyncSlot(c);
    Guard([&] { c.OnDisable(); });
  }
  // Tasks and invokes do not survive the deactivation of their host's object.
  if (!c.owner_->activeInHierarchy_) {
    c.StopAllTasks();
    c.CancelInvoke();
  }
}

void World::RunStarts() {
  if (startQueue_.empty()) return;
  // The queue is moved out first, so a Start that enables another component queues it for the next
  // RunStarts and does not grow the list being walked.
  auto queue = std::move(startQueue_);
  startQueue_.clear();
  for (auto& o : queue) {
    auto* c = static_cast<Component*>(o.get());
    c->startQueued_ = false;
    if (!c->IsAlive() || c->started_) continue;
    if (!c->live_) continue;  // queued again when it next becomes enabled and active
    // Set before the call: a Start that throws still counts as done and is not repeated, and the
    // component joins the passes.
    c->started_ = true;
    SyncSlot(*c);
    Guard([&] { c->Start(); });
  }
}

// The passes call each component's override as a plain virtual call. Left to itself GCC guesses
// the base class's empty callback and checks every slot against it first, out of line: more
// work per component than the loop a pass competes with, and on a busy machine that extra
// work, not the call, is what the pass pays for.
#if defined(__GNUC__) && !defined(__clang__)
#define KEEL_PLAIN_VIRTUAL_CALLS [[gnu::optimize("no-devirtualize-speculatively")]]
#else
#define KEEL_PLAIN_VIRTUAL_CALLS
#endif

template <class Fn>
KEEL_PLAIN_VIRTUAL_CALLS void World::ForEachLive(Fn&& fn) {
  // Components added during the pass wait for the next one; removed ones leave a null slot.
  ++passDepth_;
  // The pointer and count stay valid for the whole pass because AddBehaviour defers, destruction
  // only nulls slots and CompactBehaviours returns while passDepth_ is above zero. The runnable
  // flag is read when a slot's turn comes, so a component disabled earlier in the same pass is
  // skipped.
  Slot* const slots = behaviours_.data();
  const size_t n = behaviours_.size();
  for (size_t i = 0; i < n; ++i) {
    if (slots[i].runnable) {
      try {
        fn(slots[i].c);
      } catch (...) {
        Log::CaughtException("unknown exception in a component callback");
      }
    }
  }
  // Passes can nest, for example when a callback broadcasts; only the outermost may grow the
  // array.
  if (--passDepth_ == 0 && !addedDuringPass_.empty()) MergeAdded();
}
#undef KEEL_PLAIN_VIRTUAL_CALLS

void World::RunFixedSteps() {
  auto& t = time_;
  // The defaults give (1/3) / 0.02 + 0.5 = 17.17, so at most 17 steps a frame, and never fewer
  // than one.
  const int maxSteps = std::max(1, static_cast<int>(t.maximumDeltaTime / t.fixedDeltaTime + 0.5));
  int steps = 0;
  // With time 0.05 and fixedTime 0, steps run at 0, 0.02 and 0.04, and fixedTime ends at 0.06. The
  // small tolerance keeps rounding in the repeated sums from delaying a step that is due.
  while (t.fixedTime <= t.time + 1e-9 && steps < maxSteps) {
    t.inFixedStep = true;
    ForEachLive([](Component* c) { c->FixedUpdate(); });
    t.inFixedStep = false;
    t.fixedTime += t.fixedDeltaTime;
    ++steps;
    // Lets components enabled during this step get Start before the next one. After the last
    // permitted step they wait for the next RunStarts.
    if (steps < maxSteps) RunStarts();
  }
  // Far behind (a long stall): drop the missed steps rather than spiral.
  if (t.fixedTime <= t.time) t.fixedTime = t.time + t.fixedDeltaTime;
}

void World::RunUpdate() {
  ForEachLive([](Component* c) { c->Update(); });
}

void World::RunLateUpdate() {
  ForEachLive([](Component* c) { c->LateUpdate(); });
}

void World::RunGui() {
  ForEachLive([](Component* c) { c->OnGUI(); });
}

void World::RunPostRender() {
  auto cams = cameras_;
  for (auto* cam : cams) {
    // The copied list holds raw pointers, and an earlier callback may have destroyed this camera.
    // DestroyObjectNow removes it from cameras_, so this lookup has to come before cam is
    // dereferenced.
    if (std::find(cameras_.begin(), cameras_.end(), cam) == cameras_.end()) continue;
    if (!cam->IsAlive() || !cam->activeInHierarchy_) continue;
    auto comps = cam->components_;
    for (auto& c : comps) {
      if (c->IsAlive() && c->IsBehaviour() && c->live_) Guard([&] { c->OnPostRender(); });
    }
  }
}

void World::RegisterCamera(SceneObject* object) {
  if (std::find(cameras_.begin(), cameras_.end(), object) == cameras_.end())
    cameras_.push_back(object);
}

void World::UnregisterCamera(SceneObject* object) {
  std::erase(cameras_, object);
}

void World::BroadcastFocus(bool focus) {
  ForEachLive([focus](Component* c) { c->OnApplicationFocus(focus); });
}

void World::BroadcastPause(bool paused) {
  ForEachLive([paused](Component* c) { c->OnApplicationPause(paused); });
}

void World::BroadcastQuit() {
  ForEachLive([](Component* c) { c->OnApplicationQuit(); });
}

// ---- Frame tasks -------------------------------------------------------------------------

void World::RunTaskSlot() {
  tasks_.RunSlot();
}

void World::RunEndOfFrame() {
  tasks_.RunEndOfFrame();
}

// ---- Destruction -------------------------------------------------------------------------

void World::QueueDestroy(SceneObject* object) {
  // The shared pointer keeps the object valid until RunDestruction reaches it.
  destroyObjects_.push_back(object->shared_from_this());
}
void World::QueueDestroy(Component* c) {
  destroyComponents_.push_back(c->shared_from_this());
}

void World::RunDestruction() {
  // Destroying may queue more (OnDestroy destroying others): drain until empty.
  while (!destroyComponents_.empty() || !destroyObjects_.empty()) {
    auto comps = std::move(destroyComponents_);
    destroyComponents_.clear();
    for (auto& p : comps) {
      auto* c = static_cast<Component*>(p.get());
      // Destroying clears pendingDestroy_, so a second queue entry for the same component, or one
      // whose object has gone already, does nothing.
      if (c->pendingDestroy_) DestroyComponentNow(*c);
    }
    auto objs = std::move(destroyObjects_);
    destroyObjects_.clear();
    for (auto& p : objs) {
      auto* o = static_cast<SceneObject*>(p.get());
      if (o->pendingDestroy_) DestroyObjectNow(*o);
    }
  }
  CompactBehaviours();
  tasks_.Compact();
}

// The order matters: OnDisable and OnDestroy run while the component is still alive and attached,
// then its slot is cleared, and only then is it killed and its references released. `keep` holds
// it through the erase at the end, which may drop the owner's last reference. One that never had
// Awake gets no OnDestroy.
void World::DestroyComponentNow(Component& c) {
  if (!c.IsAlive()) return;
  auto keep = SharedOf(&c);
  c.pendingDestroy_ = false;
  if (c.live_) {
    c.live_ = false;
    SyncSlot(c);
    Guard([&] { c.OnDisable(); });
  }
  if (c.awoken_) Guard([&] { c.OnDestroy(); });
  if (c.slot_ >= 0 && static_cast<size_t>(c.slot_) < behaviours_.size() &&
      behaviours_[c.slot_].c == &c) {
    // Nulled and not erased, so the other components' slot numbers, and a pass that may be
    // running, stay valid.
    behaviours_[c.slot_] = {nullptr, false};
    behavioursDirty_ = true;
  }
  // It may still be waiting to be added; its raw pointer must not reach MergeAdded.
  if (c.slot_ < 0) std::erase(addedDuringPass_, &c);
  c.slot_ = -1;
  c.Kill();
  ReleaseFields(c);
  if (c.owner_) {
    c.deadOwner_ = c.owner_->Shared();
    std::erase_if(c.owner_->components_, [&](auto& p) { return p.get() == &c; });
  }
}

// Destroys a whole subtree in sweeps: collect it, parents first, then OnDisable for all, OnDestroy
// for all, and finally the kill. During any OnDestroy the subtree's objects are therefore still
// there to be read. `sub` holds shared pointers, so nothing in it is freed midway.
void World::DestroyObjectNow(SceneObject& object) {
  if (!object.IsAlive()) return;
  auto keep = object.Shared();
  std::vector<std::shared_ptr<SceneObject>> sub;
  std::function<void(SceneObject&)> collect = [&](SceneObject& o) {
    sub.push_back(o.Shared());
    for (auto* c : o.GetTransform().Children()) collect(*c->Owner());
  };
  collect(object);
  for (auto& o : sub) o->pendingDestroy_ = false;
  // Disable everything first, then tell everything it is destroyed, as engines do.
  for (auto& o : sub) {
    // Walks a copy, as OnDisable may add or remove components.
    for (auto& c : std::vector(o->components_)) {
      c->pendingDestroy_ = false;
      if (c->IsBehaviour() && c->live_) {
        c->live_ = false;
        SyncSlot(*c);
        Guard([&] { c->OnDisable(); });
      }
    }
  }
  for (auto& o : sub) {
    for (auto& c : std::vector(o->components_)) {
      if (c->IsBehaviour() && c->awoken_ && c->IsAlive()) Guard([&] { c->OnDestroy(); });
    }
  }
  for (auto& o : sub) {
    for (auto& c : o->components_) {
      if (c->slot_ >= 0 && static_cast<size_t>(c->slot_) < behaviours_.size() &&
          behaviours_[c->slot_].c == c.get()) {
        behaviours_[c->slot_] = {nullptr, false};
        behavioursDirty_ = true;
      }
      if (c->slot_ < 0) std::erase(addedDuringPass_, c.get());
      c->slot_ = -1;
      c->Kill();
      ReleaseFields(*c);
    }
    std::erase(cameras_, o.get());
    o->Kill();
    // The dead object lets go of its components (they keep it instead): a component that
    // holds its own object cannot keep either alive.
    for (auto& c : o->components_) {
      if (c.get() != o->transform_.get()) c->deadOwner_ = o;
    }
    // The transform stays with the dead object, so GetTransform still works, as it must for the
    // detaching below.
    std::erase_if(o->components_, [&](auto& c) { return c.get() != o->transform_.get(); });
  }
  // Detach the subtree from the living part of the hierarchy.
  Transform& t = object.GetTransform();
  // Only the top object is unlinked; links inside the dead subtree remain.
  if (t.parent_) std::erase(t.parent_->children_, &t);
  t.parent_ = nullptr;
  std::erase_if(objects_, [](const std::shared_ptr<SceneObject>& o) { return !o->IsAlive(); });
  std::erase_if(startQueue_, [](const std::shared_ptr<Object>& o) { return !o->IsAlive(); });
}

// Closes the gaps in place and keeps the call order. For A, null, B, the last moves from slot 2 to
// 1 and its slot_ follows, which SyncSlot depends on.
void World::CompactBehaviours() {
  if (!behavioursDirty_ || passDepth_ > 0) return;
  size_t w = 0;
  for (size_t r = 0; r < behaviours_.size(); ++r) {
    if (Component* c = behaviours_[r].c) {
      c->slot_ = static_cast<int>(w);
      behaviours_[w++] = behaviours_[r];
    }
  }
  behaviours_.resize(w);
  behavioursDirty_ = false;
}

void World::DestroyAll() {
  tasks_.StopAll();
  // Repeats because an OnDestroy may create new objects. Each round walks a copy, since
  // DestroyObjectNow erases from objects_, and starts from roots, which take their children with
  // them.
  while (!objects_.empty()) {
    auto roots = objects_;
    for (auto& o : roots) {
      if (o->IsAlive() && !o->GetTransform().Parent()) DestroyObjectNow(*o);
    }
    std::erase_if(objects_, [](const std::shared_ptr<SceneObject>& o) { return !o->IsAlive(); });
  }
  behaviours_.clear();
  addedDuringPass_.clear();
  startQueue_.clear();
  destroyObjects_.clear();
  destroyComponents_.clear();
}

// ---- Scenes ------------------------------------------------------------------------------

void World::RequestSceneLoad(std::string name, LoadSceneMode mode) {
  pendingLoads_.push_back({std::move(name), mode});
}

void World::RunSceneLoads() {
  if (pendingLoads_.empty()) return;
  // A load requested while these run goes into the emptied list and waits for the next call. A
  // scene without text is logged and skipped, and the remaining loads go on.
  auto loads = std::move(pendingLoads_);
  pendingLoads_.clear();
  for (auto& l : loads) {
    std::optional<std::string> text = sceneSource_ ? sceneSource_(l.name) : std::nullopt;
    if (!text) {
      Log::Error("Scene '" + l.name + "' couldn't be loaded: it is not in the application package");
      continue;
    }
    LoadSceneText(l.name, *text, l.mode);
  }
}

// Whichever object of a hierarchy is passed, it is the root's scene that changes.
void World::MoveToKeepScene(SceneObject& object) {
  SceneObject* root = object.GetTransform().Root()->Owner();
  root->scene_ = keep_.get();
}

// Ids count up from 1 and are not reused, so removing an old id cannot hit a newer listener.
int World::AddLoadedListener(SceneManager::LoadedListener l) {
  loadedListeners_.emplace_back(nextListener_, std::move(l));
  return nextListener_++;
}

void World::RemoveLoadedListener(int id) {
  std::erase_if(loadedListeners_, [id](auto& p) { return p.first == id; });
}

}  // namespace engine
