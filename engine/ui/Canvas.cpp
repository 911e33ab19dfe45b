/*
 * Keeps the enabled canvases of a game in one list, fits root screen-space canvases to the screen
 * and builds the flat drawing order. OnEnable adds a canvas to the list and fits it at once; a
 * screen resize refits the whole list through RefitAll. Refit takes its size from ScaleFactor,
 * which asks the root's CanvasScaler. Walks up or down the hierarchy count only enabled canvases,
 * so disabling one can turn a nested canvas into a root.
 */
#include "engine/ui/Canvas.h"

#include <algorithm>
#include <cmath>

#include "engine/core/GameContext.h"
#include "engine/render/Camera.h"
#include "engine/render/Rotation.h"
#include "engine/render/Screen.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/UiTransform.h"
#include "engine/ui/CanvasScaler.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Graphic.h"

namespace engine {
namespace {

struct Canvases {
  std::vector<Canvas*> list;
  bool listening = false;  // to the game's screen size
};

std::vector<Canvas*>& EnabledCanvases() {
  return GameSlot<Canvases>().list;
}

// FindGameSlot may give null, when there is no list to clean. OnDisable and OnDestroy both come
// here, and erasing an absent canvas does nothing.
void Forget(Canvas* canvas) {
  if (Canvases* canvases = FindGameSlot<Canvases>()) std::erase(canvases->list, canvas);
}

constexpr float kDeg = 3.14159265358979323846f / 180.0f;

Canvas* EnabledCanvasOn(const SceneObject& o) {
  for (auto& c : o.Components()) {
    if (auto* canvas = As<Canvas>(c.get()); canvas && canvas->IsActiveAndEnabled()) return canvas;
  }
  return nullptr;
}

// Depth-first over active objects below `t` (included), skipping other sorting canvases.
void Collect(const Transform& t, const Canvas& owner, std::vector<Graphic*>& out) {
  const SceneObject& o = *t.Owner();
  if (!o.ActiveInHierarchy()) return;
  // A nested sorting canvas has its own pass in DrawList, so entering it here would list its
  // graphics twice.
  if (Canvas* c = EnabledCanvasOn(o); c && c != &owner && c->IsSortingCanvas()) return;
  for (auto& comp : o.Components()) {
    if (auto* g = As<Graphic>(comp.get()); g && g->IsActiveAndEnabled()) out.push_back(g);
  }
  for (const Transform* child : t.Children()) Collect(*child, owner, out);
}

}  // namespace

Canvas* Canvas::Of(const SceneObject& object) {
  for (const Transform* t = &object.GetTransform(); t; t = t->Parent()) {
    if (Canvas* c = EnabledCanvasOn(*t->Owner())) return c;
  }
  return nullptr;
}

bool Canvas::IsRootCanvas() const {
  const Transform* p = GetTransform().Parent();
  return !p || !Of(*p->Owner());
}

// Climbs to the top without stopping at the first hit, so the last enabled canvas found, the
// highest, wins.
Canvas* Canvas::RootCanvas() {
  Canvas* root = this;
  for (const Transform* t = GetTransform().Parent(); t; t = t->Parent()) {
    if (Canvas* c = EnabledCanvasOn(*t->Owner())) root = c;
  }
  return root;
}

bool Canvas::IsSortingCanvas() const {
  return IsRootCanvas() || overrideSorting;
}

float Canvas::ScaleFactor() const {
  Canvas* root = const_cast<Canvas*>(this)->RootCanvas();
  if (root->renderMode == RenderMode::WorldSpace) return 1;
  auto scaler = root->GetComponent<CanvasScaler>();
  if (!scaler || !scaler->IsActiveAndEnabled()) return 1;
  const float f = scaler->ComputeScaleFactor(static_cast<float>(Screen::Width()),
                                             static_cast<float>(Screen::Height()));
  // Refit divides by this, so zero, negative, NaN and infinite factors become 1.
  return f > 0 && std::isfinite(f) ? f : 1;
}

Camera* Canvas::EventCamera() const {
  Canvas* root = const_cast<Canvas*>(this)->RootCanvas();
  switch (root->renderMode) {
    case RenderMode::ScreenSpaceOverlay:
      return nullptr;
    case RenderMode::ScreenSpaceCamera:
      return Alive(root->worldCamera) ? root->worldCamera.get() : nullptr;
    case RenderMode::WorldSpace:
      return Alive(root->worldCamera) ? root->worldCamera.get() : Camera::Main();
  }
  return nullptr;
}

void Canvas::Refit() {
  if (!Owner() || !IsActiveAndEnabled() || !IsRootCanvas() || renderMode == RenderMode::WorldSpace)
    return;
  UiTransform* rt = GetSceneObject().GetUiTransform();
  if (!rt) return;
  const float w = static_cast<float>(Screen::Width()), h = static_cast<float>(Screen::Height());
  const float f = ScaleFactor();
  // A 1080 x 1920 screen with factor 1.5 gives a 720 x 1280 rectangle scaled by 1.5.
  const Vector2 size{w / f, h / f};
  Vector3 position{w / 2, h / 2, 0};
  Vector3 euler{0, 0, 0};
  float scale = f;
  Camera* cam = renderMode == RenderMode::ScreenSpaceCamera && Alive(worldCamera)
                    ? worldCamera.get()
                    : nullptr;
  if (cam) {
    const Transform& ct = cam->GetTransform();
    position = ct.Position() + cam->Forward() * planeDistance;
    euler = WorldEulerAngles(ct);
    // The height the camera sees at planeDistance; with orthographicSize 5 and a canvas 1280 units
    // high the scale is 10 / 1280 = 0.0078125.
    const float viewHeight = cam->orthographic
                                 ? 2 * cam->orthographicSize
                                 : 2 * planeDistance * std::tan(cam->fieldOfView * 0.5f * kDeg);
    scale = viewHeight / size.y;
  }
  // With both anchors on one point, the size delta is the full size.
  rt->SetAnchorMin({0.5f, 0.5f});
  rt->SetAnchorMax({0.5f, 0.5f});
  rt->SetPivot({0.5f, 0.5f});
  rt->SetSizeDelta(size);
  rt->SetPosition(position);
  SetWorldEulerAngles(*rt, euler);
  rt->SetLocalScale({scale, scale, scale});
}

std::vector<Canvas*> Canvas::AllCanvases() {
  return EnabledCanvases();
}

void Canvas::RefitAll() {
  // A copy, so canvases enabled or disabled during a Refit do not upset the loop.
  auto list = EnabledCanvases();
  for (Canvas* c : list) c->Refit();
}

std::vector<Graphic*> Canvas::DrawList() {
  std::vector<Canvas*> sorting;
  for (Canvas* c : EnabledCanvases()) {
    if (c->IsActiveAndEnabled() && c->IsSortingCanvas()) sorting.push_back(c);
  }
  // Stable, so equal sortingOrder keeps the order of enabling.
  std::stable_sort(sorting.begin(), sorting.end(),
                   [](Canvas* a, Canvas* b) { return a->sortingOrder < b->sortingOrder; });
  std::vector<Graphic*> out;
  for (Canvas* c : sorting) Collect(c->GetTransform(), *c, out);
  return out;
}

void Canvas::OnEnable() {
  Canvases& canvases = GameSlot<Canvases>();
  // One listener per game serves every canvas, since RefitAll walks the whole list.
  if (!canvases.listening) {
    Screen::AddResizeListener(&Canvas::RefitAll);
    canvases.listening = true;
  }
  auto& list = canvases.list;
  if (std::find(list.begin(), list.end(), this) == list.end()) list.push_back(this);
  EventSystem::Attach();
  Refit();
}

void Canvas::OnDisable() {
  Forget(this);
}
void Canvas::OnDestroy() {
  Forget(this);
}

}  // namespace engine
