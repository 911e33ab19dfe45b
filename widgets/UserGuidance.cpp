/*
 * Keeps a rectangular hole, mastRect, in a guidance mask and counts clicks that miss it. The
 * OnMask calls set the hole, IsRaycastLocationValid tests points against it and stores the answer
 * in valid, and LateUpdate reads that answer on each press. Start must run first to find the
 * camera and scaler.
 */
#include "widgets/UserGuidance.h"

#include "engine/anim/SkeletalGraphic.h"
#include "engine/input/Input.h"
#include "engine/render/Camera.h"
#include "engine/render/Screen.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/UiTransform.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/CanvasScaler.h"
#include "engine/ui/UiGeometry.h"

void UserGuidance::Start() {
  if (engine::Alive(circleTrans)) circleAnim = circleTrans->GetComponent<engine::SkeletalGraphic>();
  if (auto cam = engine::SceneObject::FindWithTag("UICamera"))
    uiCamera = cam->GetComponent<engine::Camera>();
  if (auto c = engine::SceneObject::Find("Canvas")) {
    canvas = c->GetComponent<engine::Canvas>();
    if (canvas) canvasScaler = canvas->GetComponent<engine::CanvasScaler>();
  }
}

void UserGuidance::OnMaskRectShow(engine::UiTransform* rect, bool isShowEffect) {
  if (!engine::Alive(rect)) return;
  const engine::Vector3 world = rect->Position();
  const engine::Vector2 p = engine::UiGeometry::WorldToScreenPoint(
      engine::Alive(uiCamera) ? uiCamera.get() : nullptr, world);
  // The width factor serves both axes.
  float k = 1;
  if (engine::Alive(canvasScaler) && canvasScaler->referenceResolution.x != 0) {
    k = static_cast<float>(engine::Screen::Width()) / canvasScaler->referenceResolution.x;
  }
  const engine::Vector2 s = rect->SizeDelta();
  const engine::Vector2 v = rect->Pivot();
  // The pivot offset leads from the pivot point to the corner. With p (400, 300), k 1.5, size 100
  // by 50 and pivot (0.5, 0.5), the hole is (325, 262.5, 150, 75).
  const engine::Rect hole{p.x - k * s.x * v.x, p.y - k * s.y * v.y, k * s.x, k * s.y};
  isShowAnim = isShowEffect;
  mastRect = hole;
  if (!engine::Alive(handTrans)) return;
  if (isShowEffect) handTrans->SetPosition({world.x, world.y, handTrans->Position().z});
  handTrans->GetSceneObject().SetActive(isShowAnim);
}

void UserGuidance::OnMaskRectHide() {
  isShowAnim = false;
  if (engine::Alive(handTrans)) handTrans->GetSceneObject().SetActive(false);
  mastRect = fullscreen;
}

void UserGuidance::OnMaskAll() {
  isShowAnim = false;
  if (engine::Alive(handTrans)) handTrans->GetSceneObject().SetActive(false);
  // An empty hole contains no point, so every location counts as outside it.
  mastRect = engine::Rect{0, 0, 0, 0};
}

void UserGuidance::OnMaskNone() {
  mastRect = fullscreen;
}

bool UserGuidance::IsRaycastLocationValid(engine::Vector2 sp, engine::Camera*) {
  valid = !mastRect.Contains(sp);
  return valid;
}

void UserGuidance::LateUpdate() {
  if (!engine::Input::PrimaryPointerDown()) return;
  if (!valid) {
    // A press inside the hole restarts the count, so only an unbroken run of misses reaches
    // skipCount.
    clickCounter = 0;
    return;
  }
  if (isShowAnim && engine::Alive(circleTrans)) {
    if (engine::Alive(handTrans)) circleTrans->SetPosition(handTrans->Position());
    if (engine::Alive(circleAnim)) circleAnim->AnimationState().SetAnimation(0, "animation", false);
  }
  ++clickCounter;
  if (clickCounter >= skipCount) {
    // The mask and counter are reset before the event, so a listener that shows the next hole is
    // not undone.
    OnMaskNone();
    clickCounter = 0;
    skipEvent.Invoke();
  }
}
