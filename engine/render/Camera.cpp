/*
 * Maps points between world, viewport and screen, and keeps the game's list of enabled cameras.
 * World points pass through camera space to viewport fractions and then to pixels; the inverse
 * methods walk the same chain back. OnEnable and OnDisable maintain the list and the object's
 * registration with the world. During post-render each camera makes itself current, and a player
 * step that follows clears it again.
 */
#include "engine/render/Camera.h"

#include <algorithm>
#include <cmath>

#include "engine/core/GameContext.h"
#include "engine/render/Screen.h"
#include "engine/runtime/PlayerHook.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/Transform.h"
#include "engine/scene/World.h"

namespace engine {
namespace {

// The game's enabled cameras, and the one whose post-render runs now.
struct Cameras {
  std::vector<Camera*> enabled;
  Camera* current = nullptr;
};

Cameras& TheCameras() {
  return GameSlot<Cameras>();
}
std::vector<Camera*>& EnabledCameras() {
  return TheCameras().enabled;
}

// Components leave during the game's own teardown, when the list may be gone already.
void Forget(Camera* camera) {
  Cameras* cameras = FindGameSlot<Cameras>();
  if (!cameras) return;
  std::erase(cameras->enabled, camera);
  if (cameras->current == camera) cameras->current = nullptr;
}

// Only its address matters, as the key that identifies the step to EnsurePlayerStep.
const char kPostRenderStep = 0;
constexpr float kDeg = 3.14159265358979323846f / 180.0f;

// The camera's world placement without scale.
Matrix4x4 CameraToWorld(const Transform& t) {
  Matrix4x4 m = t.LocalToWorld();
  // Columns 0 to 2 hold the axes and are brought to unit length; column 3, the position, stays. An
  // axis scaled to zero is left alone to avoid dividing by zero.
  for (int c = 0; c < 3; ++c) {
    const float len = std::sqrt(m.m[c * 4] * m.m[c * 4] + m.m[c * 4 + 1] * m.m[c * 4 + 1] +
                                m.m[c * 4 + 2] * m.m[c * 4 + 2]);
    if (len > 1e-12f) {
      for (int r = 0; r < 3; ++r) m.m[c * 4 + r] /= len;
    }
  }
  return m;
}

// Keeps the perspective division finite for points in the camera's own plane, and keeps the sign:
// 0 becomes 1e-6, -1e-9 becomes -1e-6.
float SafeZ(float z) {
  if (std::fabs(z) < 1e-6f) return z < 0 ? -1e-6f : 1e-6f;
  return z;
}

}  // namespace

Rect Camera::PixelRect() const {
  const float w = static_cast<float>(Screen::Width());
  const float h = static_cast<float>(Screen::Height());
  // On a 1080 x 1920 screen, rect {0.5, 0, 0.5, 1} gives {540, 0, 540, 1920}, the right half.
  return Rect{rect.x * w, rect.y * h, rect.width * w, rect.height * h};
}

float Camera::Aspect() const {
  const Rect r = PixelRect();
  // A viewport without height counts as square, so callers never divide by zero here.
  return r.height > 0 ? r.width / r.height : 1.0f;
}

Matrix4x4 Camera::WorldToCameraMatrix() const {
  return CameraToWorld(GetTransform()).InverseAffine();
}

Vector3 Camera::Forward() const {
  return CameraToWorld(GetTransform()).MultiplyVector({0, 0, 1});
}

// Divides the camera-space point by the half extents of the view, giving -1..1 inside it, then
// shifts that to 0..1. With orthographicSize 5, a point 5 units above the axis gets y = (5 / 5 +
// 1) * 0.5 = 1, the top edge. In perspective the half height grows with depth as z * tan(fov / 2).
// The returned z is the true depth, negative behind the camera, not the guarded one.
Vector3 Camera::WorldToViewportPoint(Vector3 world) const {
  const Vector3 p = WorldToCameraMatrix().MultiplyPoint(world);
  if (orthographic) {
    const float halfH = orthographicSize;
    const float halfW = halfH * Aspect();
    return {(p.x / halfW + 1) * 0.5f, (p.y / halfH + 1) * 0.5f, p.z};
  }
  const float t = std::tan(fieldOfView * 0.5f * kDeg);
  const float z = SafeZ(p.z);
  return {(p.x / (z * t * Aspect()) + 1) * 0.5f, (p.y / (z * t) + 1) * 0.5f, p.z};
}

Vector3 Camera::WorldToScreenPoint(Vector3 world) const {
  const Vector3 v = WorldToViewportPoint(world);
  const Rect r = PixelRect();
  return {r.x + v.x * r.width, r.y + v.y * r.height, v.z};
}

Vector3 Camera::ViewportToWorldPoint(Vector3 v) const {
  const float nx = v.x * 2 - 1, ny = v.y * 2 - 1;
  Vector3 local;
  if (orthographic) {
    local = {nx * orthographicSize * Aspect(), ny * orthographicSize, v.z};
  } else {
    const float t = std::tan(fieldOfView * 0.5f * kDeg);
    // A perspective view has no width at depth 0, so with z = 0 each viewport point lands on the
    // camera's position.
    local = {nx * v.z * t * Aspect(), ny * v.z * t, v.z};
  }
  return CameraToWorld(GetTransform()).MultiplyPoint(local);
}

Vector3 Camera::ScreenToWorldPoint(Vector3 s) const {
  const Rect r = PixelRect();
  // An empty viewport maps to its lower left edge instead of dividing by zero.
  const float vx = r.width > 0 ? (s.x - r.x) / r.width : 0;
  const float vy = r.height > 0 ? (s.y - r.y) / r.height : 0;
  return ViewportToWorldPoint({vx, vy, s.z});
}

Ray Camera::ScreenPointToRay(Vector2 s) const {
  // The ray starts on the near plane, not at the camera. Orthographic rays all run along
  // Forward(); perspective rays fan out from the camera's position through that start point.
  const Vector3 nearPoint = ScreenToWorldPoint({s.x, s.y, nearClipPlane});
  Vector3 dir;
  if (orthographic) {
    dir = Forward();
  } else {
    dir = nearPoint - GetTransform().Position();
  }
  const float len = dir.Length();
  // With a near plane at 0 a perspective ray has no direction; it stays a zero vector.
  if (len > 1e-12f) dir = dir * (1.0f / len);
  return Ray{nearPoint, dir};
}

Camera* Camera::Main() {
  // The list is in order of enabling, so among several tagged cameras the one enabled first wins,
  // whatever its depth.
  for (Camera* c : EnabledCameras()) {
    if (c->GetSceneObject().CompareTag("MainCamera")) return c;
  }
  return nullptr;
}

std::vector<Camera*> Camera::AllCameras() {
  std::vector<Camera*> out = EnabledCameras();
  // Sorts a copy, so the shared list keeps its order of enabling; the stable sort carries that
  // order over to cameras of equal depth.
  std::stable_sort(out.begin(), out.end(),
                   [](Camera* a, Camera* b) { return a->depth < b->depth; });
  return out;
}

Camera* Camera::Current() {
  Cameras* cameras = FindGameSlot<Cameras>();
  return cameras ? cameras->current : nullptr;
}

void Camera::OnEnable() {
  // Current() is meaningful only inside the post-render step.
  EnsurePlayerStep(&kPostRenderStep, PlayerStep::PostRender,
                   [] { TheCameras().current = nullptr; });
  auto& list = EnabledCameras();
  // The check keeps a camera from being listed twice.
  if (std::find(list.begin(), list.end(), this) == list.end()) list.push_back(this);
  if (World* w = GetSceneObject().GetWorld()) w->RegisterCamera(&GetSceneObject());
}

void Camera::OnDisable() {
  Forget(this);
  // Another enabled camera on the same object keeps the object's post-render step.
  for (auto& c : GetSceneObject().GetComponents<Camera>()) {
    if (c.get() != this && c->IsActiveAndEnabled()) return;
  }
  if (World* w = GetSceneObject().GetWorld()) w->UnregisterCamera(&GetSceneObject());
}

void Camera::OnDestroy() {
  Forget(this);
}

void Camera::OnPostRender() {
  // Stays set until another camera's OnPostRender or the closing post-render step replaces it.
  TheCameras().current = this;
}

}  // namespace engine
