/*
 * Turns anchors, pivot, size delta and anchored position into a local position and a rectangle.
 * The layout setters store their value and then call Relayout, which writes the position and, on a
 * new size, lays out UI children and notifies the object's components. Size and GetRect cache
 * nothing: each call climbs through the UI parents, up to the game's root size.
 */
#include "engine/scene/UiTransform.h"

#include "engine/core/GameContext.h"
#include "engine/scene/Component.h"
#include "engine/scene/SceneObject.h"

namespace engine {
namespace {

// The game's screen, as its root UI transforms see it.
struct UiRoot {
  Vector2 size{1080, 1920};
};

}  // namespace

void UiTransform::SetRootSize(Vector2 size) {
  GameSlot<UiRoot>().size = size;
}
Vector2 UiTransform::RootSize() {
  return GameSlot<UiRoot>().size;
}

// The root rectangle is centred on the origin: 1080x1920 starts at x -540, y -960.
Rect UiTransform::ParentRect() const {
  if (auto* p = As<UiTransform>(parent_)) return p->GetRect();
  const Vector2 root = RootSize();
  return Rect{-root.x / 2, -root.y / 2, root.x, root.y};
}

Vector2 UiTransform::Size() const {
  const Rect pr = ParentRect();
  return Vector2{pr.width * (anchorMax_.x - anchorMin_.x),
                 pr.height * (anchorMax_.y - anchorMin_.y)} +
         sizeDelta_;
}

Rect UiTransform::GetRect() const {
  const Vector2 s = Size();
  return Rect{-pivot_.x * s.x, -pivot_.y * s.y, s.x, s.y};
}

void UiTransform::Relayout() {
  const Rect pr = ParentRect();
  // With anchors and pivot at 0.5 under a 1080-wide root, x is -540 + 1080 * 0.5 = 0, plus the
  // anchored position.
  const Vector2 anchor = Vector2::Lerp(anchorMin_, anchorMax_, pivot_);
  const Vector2 xy = pr.Min() + pr.Size().Scale(anchor) + anchoredPosition_;
  localPosition_.x = xy.x;
  localPosition_.y = xy.y;
  const Vector2 size = Size();
  if (size == lastSize_) return;
  // lastSize_ starts at -1, so the first layout reaches the children but notifies no component.
  const bool first = lastSize_.x < 0;
  lastSize_ = size;
  for (auto* child : children_) {
    if (auto* ui = As<UiTransform>(child)) ui->Relayout();
  }
  if (first || !Owner()) return;
  auto comps = Owner()->Components();  // a listener may add components
  for (auto& c : comps) {
    if (c->IsAlive() && c->IsBehaviour() && c->IsActiveAndEnabled()) c->OnRectDimensionsChanged();
  }
}

void UiTransform::SetAnchorMin(Vector2 v) {
  anchorMin_ = v;
  Relayout();
}
void UiTransform::SetAnchorMax(Vector2 v) {
  anchorMax_ = v;
  Relayout();
}
void UiTransform::SetPivot(Vector2 v) {
  pivot_ = v;
  Relayout();
}
void UiTransform::SetSizeDelta(Vector2 v) {
  sizeDelta_ = v;
  Relayout();
}
void UiTransform::SetAnchoredPosition(Vector2 v) {
  anchoredPosition_ = v;
  Relayout();
}

Vector2 UiTransform::OffsetMin() const {
  return anchoredPosition_ - sizeDelta_.Scale(pivot_);
}

Vector2 UiTransform::OffsetMax() const {
  return anchoredPosition_ + sizeDelta_.Scale(Vector2{1 - pivot_.x, 1 - pivot_.y});
}

// Moves the lower-left corner and leaves the upper-right one in place. With size delta 100, pivot
// 0.5 and position 0, OffsetMin is -50; setting -30 gives d = 20, size delta 80 and position 10,
// so OffsetMax stays 50.
void UiTransform::SetOffsetMin(Vector2 v) {
  const Vector2 d = v - OffsetMin();
  sizeDelta_ = sizeDelta_ - d;
  anchoredPosition_ = anchoredPosition_ + d.Scale(Vector2{1 - pivot_.x, 1 - pivot_.y});
  Relayout();
}

void UiTransform::SetOffsetMax(Vector2 v) {
  const Vector2 d = v - OffsetMax();
  sizeDelta_ = sizeDelta_ + d;
  anchoredPosition_ = anchoredPosition_ + d.Scale(pivot_);
  Relayout();
}

// Solves Size() for the size delta: 300 wide under a 1080 parent with anchors 0 to 1 stores -780.
// An axis other than 0 counts as vertical.
void UiTransform::SetSizeWithCurrentAnchors(int axis, float size) {
  const Rect pr = ParentRect();
  if (axis == 0) {
    sizeDelta_.x = size - pr.width * (anchorMax_.x - anchorMin_.x);
  } else {
    sizeDelta_.y = size - pr.height * (anchorMax_.y - anchorMin_.y);
  }
  Relayout();
}

// Relayout derives x and y afresh, so a move lasts only if it goes into anchoredPosition_; z takes
// no part in the layout and is stored directly.
void UiTransform::SetLocalPosition(Vector3 p) {
  // Moving a rectangle moves its anchored position by the same amount.
  anchoredPosition_ = anchoredPosition_ + Vector2{p.x - localPosition_.x, p.y - localPosition_.y};
  localPosition_.z = p.z;
  Relayout();
}

void UiTransform::GetWorldCorners(Vector3 out[4]) const {
  const Rect r = GetRect();
  const Matrix4x4 m = LocalToWorld();
  out[0] = m.MultiplyPoint({r.x, r.y, 0});
  out[1] = m.MultiplyPoint({r.x, r.y + r.height, 0});
  out[2] = m.MultiplyPoint({r.x + r.width, r.y + r.height, 0});
  out[3] = m.MultiplyPoint({r.x + r.width, r.y, 0});
}

}  // namespace engine
