// The rectangle transform of UI objects: a rectangle placed by anchors (fractions of the
// parent's rectangle), a pivot, a size delta and an anchored position.
//
//   size     = parent size * (anchorMax - anchorMin) + sizeDelta
//   rect     = (-pivot * size, size), in local coordinates
//   local xy = parent rect min + parent size * lerp(anchorMin, anchorMax, pivot) + anchoredPosition
//   offsetMin = anchoredPosition - sizeDelta * pivot, offsetMax = anchoredPosition + sizeDelta * (1
//   - pivot)
//
// A UiTransform whose parent is not one uses the root size (the screen; set by the canvas)
// as its parent rectangle. When the rectangle's size changes, OnRectDimensionsChanged runs on
// the object's components, and children recompute theirs.
#pragma once

#include "engine/scene/Transform.h"

namespace engine {

class UiTransform : public Transform {
  KEEL_OBJECT(UiTransform, Transform)

 public:
  UiTransform() = default;

  Vector2 AnchorMin() const { return anchorMin_; }
  Vector2 AnchorMax() const { return anchorMax_; }
  Vector2 Pivot() const { return pivot_; }
  Vector2 SizeDelta() const { return sizeDelta_; }
  Vector2 AnchoredPosition() const { return anchoredPosition_; }
  void SetAnchorMin(Vector2 v);
  void SetAnchorMax(Vector2 v);
  void SetPivot(Vector2 v);
  void SetSizeDelta(Vector2 v);
  void SetAnchoredPosition(Vector2 v);
  Vector2 OffsetMin() const;
  Vector2 OffsetMax() const;
  void SetOffsetMin(Vector2 v);
  void SetOffsetMax(Vector2 v);
  // Sets the size along one axis (0 = horizontal, 1 = vertical) keeping anchors.
  void SetSizeWithCurrentAnchors(int axis, float size);

  Rect GetRect() const;
  Vector2 Size() const;
  // The four corners in world space: bottom-left, top-left, top-right, bottom-right.
  void GetWorldCorners(Vector3 out[4]) const;

  void SetLocalPosition(Vector3 p) override;

  // The parent rectangle of root UI transforms (the current game's screen size, set by the
  // canvas layer; 1080x1920 until then).
  static void SetRootSize(Vector2 size);
  static Vector2 RootSize();

 protected:
  void OnParentChanged() override { Relayout(); }

 private:
  friend class SceneObject;
  friend class World;
  Rect ParentRect() const;
  // Recomputes the local position from the anchors and tells listeners of a new size.
  void Relayout();

  Vector2 anchorMin_{0.5f, 0.5f};
  Vector2 anchorMax_{0.5f, 0.5f};
  Vector2 pivot_{0.5f, 0.5f};
  Vector2 sizeDelta_{100, 100};
  Vector2 anchoredPosition_{0, 0};
  Vector2 lastSize_{-1, -1};
};

}  // namespace engine
