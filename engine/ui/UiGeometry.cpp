/*
 * Converts between screen points, world points and a rectangle's local space by casting a ray onto
 * the rectangle's plane; the containment test builds on that conversion.
 */
#include "engine/ui/UiGeometry.h"

#include <cmath>

#include "engine/render/Camera.h"
#include "engine/scene/UiTransform.h"

namespace engine {

bool UiGeometry::ScreenPointToLocal(const UiTransform& rect, Vector2 sp, const Camera* camera,
                                    Vector2& local) {
  Ray ray;
  if (camera) {
    ray = camera->ScreenPointToRay(sp);
  } else {
    // Starts far back on z and keeps x and y: for a plane at z = 0, the point (300, 200) gives t =
    // 100000 and hits (300, 200, 0).
    ray = Ray{{sp.x, sp.y, -100000.0f}, {0, 0, 1}};
  }
  const Matrix4x4 m = rect.LocalToWorld();
  const Vector3 origin = m.MultiplyPoint({0, 0, 0});
  Vector3 normal = m.MultiplyVector({0, 0, 1});
  const float len = normal.Length();
  // A transform that collapses the z axis leaves no normal to divide by.
  if (len < 1e-12f) return false;
  normal = normal * (1.0f / len);
  const float denom =
      normal.x * ray.direction.x + normal.y * ray.direction.y + normal.z * ray.direction.z;
  if (std::fabs(denom) < 1e-6f) return false;
  const Vector3 d = origin - ray.origin;
  const float t = (d.x * normal.x + d.y * normal.y + d.z * normal.z) / denom;
  const Vector3 hit = ray.GetPoint(t);
  const Vector3 p = m.InverseAffine().MultiplyPoint(hit);
  local = {p.x, p.y};
  return true;
}

bool UiGeometry::RectangleContainsScreenPoint(const UiTransform& rect, Vector2 sp,
                                              const Camera* camera) {
  Vector2 local;
  // An edge-on or collapsed rectangle contains no point, and local is not set then.
  if (!ScreenPointToLocal(rect, sp, camera, local)) return false;
  const Rect r = rect.GetRect();
  return local.x >= r.x && local.x <= r.x + r.width && local.y >= r.y && local.y <= r.y + r.height;
}

Vector2 UiGeometry::WorldToScreenPoint(const Camera* camera, Vector3 world) {
  if (!camera) return {world.x, world.y};
  const Vector3 s = camera->WorldToScreenPoint(world);
  return {s.x, s.y};
}

}  // namespace engine
