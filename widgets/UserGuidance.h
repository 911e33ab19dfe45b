// The tutorial mask: a full-screen graphic that swallows every touch except inside a hole over
// the one control the player is to press. It is the raycast filter of its own graphic: a touch
// outside the hole makes the mask the hit (swallowed), one inside lets the raycast go on to the
// control beneath. Taps outside the hole flash a circle effect at the pointing hand and count;
// after skipCount of them in a row the mask opens completely and skipEvent fires.
#pragma once

#include <memory>

#include "engine/core/Math.h"
#include "engine/scene/Component.h"
#include "engine/scene/Members.h"
#include "engine/ui/RaycastFilter.h"
#include "engine/ui/UiEvent.h"

namespace engine {
class Camera;
class Canvas;
class CanvasScaler;
class SkeletalGraphic;
class Transform;
class UiTransform;
}  // namespace engine

class UserGuidance : public engine::Component, public engine::RaycastFilter {
  KEEL_OBJECT(UserGuidance, engine::Component)

 public:
  using SkipEvent = engine::UiEvent<>;

  // The hole through which everything passes: 3000 x 3000 pixels from the bottom-left.
  static constexpr engine::Rect fullscreen{0, 0, 3000, 3000};

  std::shared_ptr<engine::Transform> handTrans;
  std::shared_ptr<engine::Transform> circleTrans;
  std::shared_ptr<engine::Transform> dialogLeft;
  std::shared_ptr<engine::Transform> dialogright;
  int skipCount = 10;
  SkipEvent skipEvent;

  // Opens the hole over `rect`; shows the hand on it when `isShowEffect`, hides it otherwise.
  void OnMaskRectShow(engine::UiTransform* rect, bool isShowEffect);
  // Hides the hand and lets every touch through.
  void OnMaskRectHide();
  // Hides the hand and swallows every touch.
  void OnMaskAll();
  // Lets every touch through; the hand stays as it is.
  void OnMaskNone();
  bool IsRaycastLocationValid(engine::Vector2 sp, engine::Camera* eventCamera) override;

  engine::Rect MaskRect() const { return mastRect; }
  bool Valid() const { return valid; }
  bool IsShowAnim() const { return isShowAnim; }
  int ClickCounter() const { return clickCounter; }

  void Start() override;
  // After all frame updates: counts the taps outside the hole.
  void LateUpdate() override;

 private:
  engine::Rect mastRect{0, 0, 0, 0};
  std::shared_ptr<engine::Camera> uiCamera;
  std::shared_ptr<engine::Canvas> canvas;
  std::shared_ptr<engine::CanvasScaler> canvasScaler;
  bool valid = false;
  bool isShowAnim = true;
  int clickCounter = 0;
  std::shared_ptr<engine::SkeletalGraphic> circleAnim;
};

// What documents and scripts both set (engine/scene/Members.h).
inline constexpr auto kUserGuidanceMembers =
    engine::Members(engine::Member("handTrans", &UserGuidance::handTrans),
                    engine::Member("circleTrans", &UserGuidance::circleTrans),
                    engine::Member("dialogLeft", &UserGuidance::dialogLeft),
                    engine::Member("dialogright", &UserGuidance::dialogright),
                    engine::Member("skipCount", &UserGuidance::skipCount));
