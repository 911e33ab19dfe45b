// Position, rotation and scale of a scene object, and its place in the hierarchy.
#pragma once

#include <string>
#include <vector>

#include "engine/core/Math.h"
#include "engine/scene/Component.h"

namespace engine {

class Transform : public Component {
  KEEL_OBJECT(Transform, Component)

 public:
  Transform() = default;
  bool IsBehaviour() const override { return false; }

  Transform* Parent() const { return parent_; }
  // Re-parents; with worldPositionStays the world position is kept, else the local one.
  // Null parent moves the object to the root of its scene. Refuses cycles (ArgumentError).
  void SetParent(Transform* parent, bool worldPositionStays = true);
  Transform* Root();
  int ChildCount() const { return static_cast<int>(children_.size()); }
  // IndexOutOfRangeError when out of range.
  Transform* GetChild(int index) const;
  const std::vector<Transform*>& Children() const { return children_; }
  int GetSiblingIndex() const;
  void SetSiblingIndex(int index);
  void SetAsFirstSibling() { SetSiblingIndex(0); }
  void SetAsLastSibling();
  // A child by name or by a path of names below this transform, inactive ones included.
  Transform* Find(const std::string& path) const;
  bool IsChildOf(const Transform* other) const;
  // "Root/Child/This".
  std::string Path() const;

  Vector3 LocalPosition() const { return localPosition_; }
  virtual void SetLocalPosition(Vector3 p);
  Vector3 LocalEulerAngles() const { return localEuler_; }
  void SetLocalEulerAngles(Vector3 e);
  Vector3 LocalScale() const { return localScale_; }
  void SetLocalScale(Vector3 s);

  Vector3 Position() const;
  void SetPosition(Vector3 world);
  Matrix4x4 LocalToWorld() const;
  Matrix4x4 WorldToLocal() const { return LocalToWorld().InverseAffine(); }
  Vector3 TransformPoint(Vector3 local) const { return LocalToWorld().MultiplyPoint(local); }
  Vector3 InverseTransformPoint(Vector3 world) const { return WorldToLocal().MultiplyPoint(world); }
  Vector3 LossyScale() const;

 protected:
  friend class SceneObject;
  friend class World;
  // A UiTransform recomputes its rectangle when its parent's changes.
  virtual void OnParentChanged() {}
  void CopyPlacementFrom(const Transform& other);

  Transform* parent_ = nullptr;
  std::vector<Transform*> children_;
  Vector3 localPosition_{0, 0, 0};
  Vector3 localEuler_{0, 0, 0};
  Vector3 localScale_{1, 1, 1};
};

}  // namespace engine
