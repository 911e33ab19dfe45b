/*
 * Connects a scene object to its world, its transform and its components, and implements searches
 * over them. Creation, activity refresh and destruction are handed to the World, while this code
 * keeps the flags and the component list. Components enter through Attach, which sets their back
 * pointers before the world hears of them. Children are reachable only through the Transform, so
 * subtree and parent searches climb or descend transforms and step back to objects through
 * Owner(). The static lookups scan the current world's object list and find nothing when no world
 * is current.
 */
#include "engine/scene/SceneObject.h"

#include <functional>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/scene/Component.h"
#include "engine/scene/Transform.h"
#include "engine/scene/TypeRegistry.h"
#include "engine/scene/UiTransform.h"
#include "engine/scene/World.h"

namespace engine {

SceneObject::SceneObject(World* world, std::string name) : Object(std::move(name)), world_(world) {}
SceneObject::~SceneObject() = default;

std::shared_ptr<SceneObject> SceneObject::Create(std::string name, bool ui) {
  World* w = World::Current();
  if (!w) throw InvalidOperationError("no engine player is running");
  return w->CreateObject(std::move(name), ui, nullptr);
}

UiTransform* SceneObject::GetUiTransform() const { return As<UiTransform>(transform_.get()); }

// Does nothing when the transform is already a UiTransform, so callers may repeat it. The links
// are edited directly rather than through SetParent, which would append the object as last
// sibling.
UiTransform& SceneObject::EnsureUiTransform() {
  if (auto* ui = GetUiTransform()) return *ui;
  auto ui = std::make_shared<UiTransform>();
  ui->owner_ = this;
  ui->world_ = world_;
  ui->CopyPlacementFrom(*transform_);
  Transform* old = transform_.get();
  // Take the old transform's place in the hierarchy.
  ui->parent_ = old->parent_;
  // Overwriting the entry where it stands keeps the sibling order: [a, old, b] becomes [a, ui, b].
  if (old->parent_) {
    for (auto& c : old->parent_->children_) {
      if (c == old) c = ui.get();
    }
  }
  // Moving the list is only half of the link; each child's parent_ must also be turned to the new
  // transform.
  ui->children_ = std::move(old->children_);
  for (auto* c : ui->children_) c->parent_ = ui.get();
  old->parent_ = nullptr;
  components_[0] = ui;
  transform_ = ui;
  old->Kill();
  ui->Relayout();
  return *ui;
}

// Stores only the object's own flag. The hierarchy flag that searches test is left to the world's
// refresh, which is skipped when nothing changed.
void SceneObject::SetActive(bool active) {
  if (activeSelf_ == active) return;
  activeSelf_ = active;
  if (world_ && IsAlive()) world_->RefreshActive(*this);
}

// Climbs to the root because scene_ is kept up to date for roots only; a child's own field must
// not be relied on.
Scene* SceneObject::GetScene() const {
  const Transform* t = transform_.get();
  while (t->Parent()) t = t->Parent();
  return t->Owner()->scene_;
}

std::shared_ptr<Component> SceneObject::AddComponent(const std::string& typeName) {
  const TypeEntry* e = TypeRegistry::Find(typeName);
  // A registered type without a factory is handled like an unknown one.
  if (!e || !e->factory) {
    Log::Error("AddComponent: unknown component type \"" + typeName + "\"");
    return nullptr;
  }
  auto c = e->factory();
  Attach(c);
  return c;
}

// All three checks run before anything is written, so a throw leaves both the component and the
// list unchanged. A set owner_ is what marks a component as taken.
void SceneObject::Attach(const std::shared_ptr<Component>& c) {
  if (!c) throw ArgumentNullError("component cannot be null.");
  if (c->owner_) throw InvalidOperationError("component is already attached to a scene object.");
  if (!IsAlive()) throw InvalidOperationError("cannot add a component to a destroyed scene object.");
  c->owner_ = this;
  c->world_ = world_;
  components_.push_back(c);
  // Non-behaviours such as Transform are only listed here and never registered with the world by
  // this method.
  if (!world_ || !c->IsBehaviour()) return;
  world_->AddBehaviour(c.get());
  if (!world_->Loading()) world_->RefreshComponent(*c);
}

// Returns the first match in list order, passing over dead components that are still in the list.
std::shared_ptr<Component> SceneObject::GetComponent(TypeId type) const {
  for (auto& c : components_) {
    if (c->IsAlive() && c->IsA(type)) return c;
  }
  return nullptr;
}

std::shared_ptr<Component> SceneObject::FindInChildren(TypeId type, bool includeInactive) const {
  // An inactive object cuts off its whole subtree, not just itself.
  if (!includeInactive && !activeInHierarchy_) return nullptr;
  if (auto c = GetComponent(type)) return c;
  for (auto* child : transform_->Children()) {
    if (auto c = child->Owner()->FindInChildren(type, includeInactive)) return c;
  }
  return nullptr;
}

std::vector<std::shared_ptr<Component>> SceneObject::CollectInChildren(TypeId type,
                                                                       bool includeInactive) const {
  std::vector<std::shared_ptr<Component>> out;
  // Same order and pruning as FindInChildren, but it gathers every match. The std::function gives
  // the lambda a name it can call recursively.
  std::function<void(const SceneObject&)> walk = [&](const SceneObject& o) {
    if (!includeInactive && !o.activeInHierarchy_) return;
    for (auto& c : o.components_) {
      if (c->IsAlive() && c->IsA(type)) out.push_back(c);
    }
    for (auto* child : o.transform_->Children()) walk(*child->Owner());
  };
  walk(*this);
  return out;
}

std::shared_ptr<Component> SceneObject::FindInParent(TypeId type) const {
  for (const Transform* t = transform_.get(); t; t = t->Parent()) {
    // An inactive object is skipped but the climb goes on, so an active ancestor can still supply
    // the component. The search starts at this object itself.
    if (!t->Owner()->activeInHierarchy_) continue;
    if (auto c = t->Owner()->GetComponent(type)) return c;
  }
  return nullptr;
}

void SceneObject::Destroy() {
  // The pending flag makes repeated calls harmless: an object is queued once.
  if (!IsAlive() || pendingDestroy_) return;
  if (!world_) {
    Kill();
    return;
  }
  pendingDestroy_ = true;
  world_->QueueDestroy(this);
}

void SceneObject::DestroyImmediate() {
  // Pending objects are not turned away, so one already queued by Destroy can still be destroyed
  // at once.
  if (!IsAlive()) return;
  if (!world_) {
    Kill();
    return;
  }
  world_->DestroyObjectNow(*this);
}

namespace {

// Empty parts are dropped, so "/Root//Child/" gives "Root" and "Child".
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    // With no slash left, slash equals the size and start passes it, ending the loop. For "a/b"
    // start goes 0, 2, 4.
    start = slash + 1;
  }
  return parts;
}

}  // namespace

std::shared_ptr<SceneObject> SceneObject::Find(const std::string& nameOrPath) {
  World* w = World::Current();
  if (!w || nameOrPath.empty()) return nullptr;
  if (nameOrPath.find('/') == std::string::npos) {
    for (auto& o : w->Objects()) {
      if (o->IsAlive() && o->activeInHierarchy_ && o->Name() == nameOrPath) return o;
    }
    return nullptr;
  }
  // A path: from a root object ("/Root/Child" and "Root/Child" alike).
  auto parts = SplitPath(nameOrPath);
  // A path of slashes alone has no parts, and parts[0] below needs at least one.
  if (parts.empty()) return nullptr;
  // Several roots may share a name, so a failed descent moves on to the next root. Within one root
  // each level takes the first child of that name and does not try later namesakes.
  for (auto& o : w->Objects()) {
    if (!o->IsAlive() || o->GetTransform().Parent() || o->Name() != parts[0]) continue;
    Transform* t = &o->GetTransform();
    for (size_t i = 1; t && i < parts.size(); ++i) {
      Transform* next = nullptr;
      for (auto* c : t->Children()) {
        if (c->Owner()->Name() == parts[i]) {
          next = c;
          break;
        }
      }
      t = next;
    }
    // Activity is tested on the final object only, after the names have matched.
    if (t && t->Owner()->activeInHierarchy_) return t->Owner()->Shared();
  }
  return nullptr;
}

std::shared_ptr<SceneObject> SceneObject::FindWithTag(const std::string& tag) {
  World* w = World::Current();
  if (!w) return nullptr;
  for (auto& o : w->Objects()) {
    if (o->IsAlive() && o->activeInHierarchy_ && o->tag_ == tag) return o;
  }
  return nullptr;
}

std::vector<std::shared_ptr<SceneObject>> SceneObject::FindAllWithTag(const std::string& tag) {
  std::vector<std::shared_ptr<SceneObject>> out;
  World* w = World::Current();
  if (!w) return out;
  for (auto& o : w->Objects()) {
    if (o->IsAlive() && o->activeInHierarchy_ && o->tag_ == tag) out.push_back(o);
  }
  return out;
}

}  // namespace engine
