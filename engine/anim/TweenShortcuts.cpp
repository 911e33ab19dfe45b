/*
 * Builds ready-made tweens for alpha, local position and local scale on top of Tween::To. Getter
 * and setter hold the target weakly, and the target is also handed to To, so a tween does not keep
 * its target alive and stops once it is gone. Moves and scales of three axes are sequences of
 * three single-axis tweens that start together.
 */
#include "engine/anim/TweenShortcuts.h"

#include "engine/core/Errors.h"
#include "engine/scene/Transform.h"
#include "engine/ui/CanvasGroup.h"
#include "engine/ui/Graphic.h"

namespace engine::tweens {
namespace {

// To accepts a null target and takes it as having none, so null has to be refused before it gets
// there.
template <class T>
void Need(const std::shared_ptr<T>& p) {
  if (!p) throw ArgumentNullError("A tween target cannot be null.");
}

// Getter and setter of one local position axis, holding the transform weakly.
std::shared_ptr<Tween> MoveAxis(const std::shared_ptr<Transform>& t, int axis, float to,
                                float duration) {
  Need(t);
  std::weak_ptr<Transform> w = t;
  return Tween::To(
      [w, axis] {
        auto s = w.lock();
        // The 0 only fills the return value: once the transform is gone, the setter writes
        // nothing.
        if (!s) return 0.0f;
        const Vector3 p = s->LocalPosition();
        return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
      },
      [w, axis](float v) {
        auto s = w.lock();
        if (!s) return;
        // The current position is read again on each step and only one axis replaced. This lets
        // the x, y and z tweens run side by side, and keeps changes that other code makes to the
        // remaining axes.
        Vector3 p = s->LocalPosition();
        (axis == 0 ? p.x : axis == 1 ? p.y : p.z) = v;
        s->SetLocalPosition(p);
      },
      to, duration, t);
}

// Does not check for null itself; Scale does so before calling it.
std::shared_ptr<Tween> ScaleAxis(const std::shared_ptr<Transform>& t, int axis, float to,
                                 float duration) {
  std::weak_ptr<Transform> w = t;
  return Tween::To(
      [w, axis] {
        auto s = w.lock();
        if (!s) return 0.0f;
        const Vector3 p = s->LocalScale();
        return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
      },
      [w, axis](float v) {
        auto s = w.lock();
        if (!s) return;
        Vector3 p = s->LocalScale();
        (axis == 0 ? p.x : axis == 1 ? p.y : p.z) = v;
        s->SetLocalScale(p);
      },
      to, duration, t);
}

}  // namespace

std::shared_ptr<Tween> Fade(const std::shared_ptr<CanvasGroup>& group, float to, float duration) {
  Need(group);
  std::weak_ptr<CanvasGroup> w = group;
  // The start alpha is read when the tween starts, not here, so a fade begins from whatever the
  // group shows by then.
  return Tween::To(
      [w] {
        auto g = w.lock();
        return g ? g->alpha : 0.0f;
      },
      [w](float v) {
        if (auto g = w.lock()) g->alpha = v;
      },
      to, duration, group);
}

std::shared_ptr<Tween> Fade(const std::shared_ptr<Graphic>& graphic, float to, float duration) {
  Need(graphic);
  std::weak_ptr<Graphic> w = graphic;
  return Tween::To(
      [w] {
        auto g = w.lock();
        return g ? g->color.a : 0.0f;
      },
      [w](float v) {
        // Only the alpha is written, so the colour can be changed by others during the fade.
        if (auto g = w.lock()) g->color.a = v;
      },
      to, duration, graphic);
}

std::shared_ptr<Tween> LocalMoveX(const std::shared_ptr<Transform>& t, float to, float d) {
  return MoveAxis(t, 0, to, d);
}
std::shared_ptr<Tween> LocalMoveY(const std::shared_ptr<Transform>& t, float to, float d) {
  return MoveAxis(t, 1, to, d);
}
std::shared_ptr<Tween> LocalMoveZ(const std::shared_ptr<Transform>& t, float to, float d) {
  return MoveAxis(t, 2, to, d);
}

std::shared_ptr<Sequence> LocalMove(const std::shared_ptr<Transform>& t, Vector3 to,
                                    float duration) {
  // Checked before Create, which registers the sequence at once; a later throw would leave an
  // empty one in the running list.
  Need(t);
  auto s = Sequence::Create();
  // Append puts x at 0 and the two joins use the same start, so with a duration of 0.5 the whole
  // sequence lasts 0.5. No ease is set, so each axis uses the default OutQuad.
  s->Append(MoveAxis(t, 0, to.x, duration));
  s->Join(MoveAxis(t, 1, to.y, duration));
  s->Join(MoveAxis(t, 2, to.z, duration));
  return s;
}

std::shared_ptr<Sequence> Scale(const std::shared_ptr<Transform>& t, Vector3 to, float duration) {
  // As in LocalMove, the check comes first so that a null target registers nothing.
  Need(t);
  auto s = Sequence::Create();
  // Each axis starts from its own current scale, so an uneven scale reaches the end value on all
  // three at the same moment.
  s->Append(ScaleAxis(t, 0, to.x, duration));
  s->Join(ScaleAxis(t, 1, to.y, duration));
  s->Join(ScaleAxis(t, 2, to.z, duration));
  return s;
}

}  // namespace engine::tweens
