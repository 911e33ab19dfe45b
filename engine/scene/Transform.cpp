/*
 * Maintains the parent and child links between transforms and computes world placement from local
 * values. No world value is cached: each query climbs the parent chain, so a changed parent or
 * local value shows at the next read. A link has two sides, parent_ and the parent's children_,
 * which must change together. The order of children_ is the sibling order.
 */
#include "engine/scene/Transform.h"

#include <algorithm>

#include "engine/core/Errors.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/World.h"

namespace engine {

void Transform::SetParent(Transform* parent, bool worldPositionStays) {
  if (parent == parent_) return;
  // Both refusals come before any link is touched, so a throw leaves the hierarchy as it was.
  if (parent == this || (parent && parent->IsChildOf(this))) {
    throw ArgumentError("a transform cannot become a child of itself or of its descendants.");
  }
  SceneObject* self = Owner();
  if (parent && parent->Owner()->GetWorld() != self->GetWorld()) {
    throw ArgumentError("the parent belongs to another world.");
  }
  // World position and scene are both found through the old parent chain, so they must be read
  // before it is cut.
  const Vector3 world = Position();
  Scene* scene = self->GetScene();
  if (parent_) std::erase(parent_->children_, this);
  parent_ = parent;
  if (parent_) {
    parent_->children_.push_back(this);
  } else {
    self->scene_ = scene;  // a new root stays in the scene it was in
  }
  OnParentChanged();
  // Only position is corrected; local rotation and scale stay. Under an unrotated parent at the
  // origin with scale 2, world x 10 becomes local x 5.
  if (worldPositionStays) SetPosition(world);
  if (World* w = self->GetWorld(); w && self->IsAlive()) w->RefreshActive(*self);
}

Transform* Transform::Root() {
  Transform* t = this;
  while (t->parent_) t = t->parent_;
  return t;
}

Transform* Transform::GetChild(int index) const {
  if (index < 0 || index >= ChildCount()) throw IndexOutOfRangeError("Transform child out of bounds");
  return children_[static_cast<size_t>(index)];
}

int Transform::GetSiblingIndex() const {
  if (!parent_) {
    // Roots are ordered by their place among the scene's roots.
    int i = 0;
    const Scene* scene = Owner()->GetScene();
    for (auto& o : Owner()->GetWorld()->Objects()) {
      if (o.get() == Owner()) return i;
      // Counts the roots of the same scene that come earlier in the world's list.
      if (!o->GetTransform().parent_ && o->GetScene() == scene) ++i;
    }
    return 0;
  }
  auto it = std::find(parent_->children_.begin(), parent_->children_.end(), this);
  return static_cast<int>(it - parent_->children_.begin());
}

// Does nothing for roots, whose order comes from the world's object list.
void Transform::SetSiblingIndex(int index) {
  if (!parent_) return;
  auto& sib = parent_->children_;
  std::erase(sib, this);
  // Clamped after removal, so the index refers to the list without this transform. In [A, B, C],
  // moving A to 1 gives [B, A, C], and 5 is clamped to 2, giving [B, C, A].
  index = std::clamp(index, 0, static_cast<int>(sib.size()));
  sib.insert(sib.begin() + index, this);
}

void Transform::SetAsLastSibling() {
  if (parent_) SetSiblingIndex(static_cast<int>(parent_->children_.size()));
}

Transform* Transform::Find(const std::string& path) const {
  const Transform* t = this;
  size_t start = 0;
  while (t && start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) {
      const std::string part = path.substr(start, slash - start);
      const Transform* next = nullptr;
      for (auto* c : t->children_) {
        if (c->Owner()->Name() == part) {
          next = c;
          break;
        }
      }
      t = next;
    }
    start = slash + 1;
  }
  // A path without any names, such as "" or "/", never leaves this transform and yields null.
  return t == this ? nullptr : const_cast<Transform*>(t);
}

// A transform counts as a child of itself, and a null argument gives false.
bool Transform::IsChildOf(const Transform* other) const {
  for (const Transform* t = this; t; t = t->parent_) {
    if (t == other) return true;
  }
  return false;
}

std::string Transform::Path() const {
  std::string out = Owner()->Name();
  for (const Transform* t = parent_; t; t = t->parent_) out = t->Owner()->Name() + "/" + out;
  return out;
}

void Transform::SetLocalPosition(Vector3 p) { localPosition_ = p; }
void Transform::SetLocalEulerAngles(Vector3 e) { localEuler_ = e; }
void Transform::SetLocalScale(Vector3 s) { localScale_ = s; }

Matrix4x4 Transform::LocalToWorld() const {
  Matrix4x4 m = Matrix4x4::TRS(localPosition_, localEuler_, localScale_);
  for (const Transform* t = parent_; t; t = t->parent_) {
    // Ancestors multiply from the left, so a point passes through this transform first and the
    // root last.
    m = Matrix4x4::TRS(t->localPosition_, t->localEuler_, t->localScale_) * m;
  }
  return m;
}

Vector3 Transform::Position() const {
  if (!parent_) return localPosition_;
  // The local position is expressed in the parent's space, so this transform's own rotation and
  // scale play no part.
  return parent_->TransformPoint(localPosition_);
}

void Transform::SetPosition(Vector3 world) {
  SetLocalPosition(parent_ ? parent_->InverseTransformPoint(world) : world);
}

// Combines scales without regard to rotation, so it is only approximate when a rotated child sits
// below an unevenly scaled parent.
Vector3 Transform::LossyScale() const {
  Vector3 s = localScale_;
  for (const Transform* t = parent_; t; t = t->parent_) s = s.Scale(t->localScale_);
  return s;
}

// Writes the fields directly, bypassing the virtual SetLocalPosition; EnsureUiTransform calls
// Relayout itself once the links are in place.
void Transform::CopyPlacementFrom(const Transform& other) {
  localPosition_ = other.localPosition_;
  localEuler_ = other.localEuler_;
  localScale_ = other.localScale_;
}

}  // namespace engine
