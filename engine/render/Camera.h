// Cameras: projection of world points to the screen, and the post-render hook.
//
// A camera looks along its object's local +z with +y up (x right, y up, z forward). Screen
// points are pixels with the origin at the bottom-left of the screen; their z is the distance
// in front of the camera in world units. An enabled camera registers its object with the world,
// whose post-render step then calls OnPostRender on every component of that object (lines and
// other immediate drawing run there); Current() is the camera being rendered.
#pragma once

#include <memory>
#include <vector>

#include "engine/core/Math.h"
#include "engine/scene/Component.h"
#include "engine/scene/Members.h"

namespace engine {

struct Ray {
  Vector3 origin;
  Vector3 direction;  // unit length
  Vector3 GetPoint(float distance) const { return origin + direction * distance; }
};

class Camera : public Component {
  KEEL_OBJECT(Camera, Component)

 public:
  bool orthographic = false;
  float orthographicSize = 5;  // half the view height in world units
  float fieldOfView = 60;      // vertical, degrees
  float nearClipPlane = 0.3f;
  float farClipPlane = 1000;
  Rect rect{0, 0, 1, 1};  // viewport, as fractions of the screen
  float depth = 0;        // drawing order among cameras, lowest first

  Rect PixelRect() const;
  float PixelWidth() const { return PixelRect().width; }
  float PixelHeight() const { return PixelRect().height; }
  float Aspect() const;

  // World space to camera space (the camera's position and rotation; its scale is ignored).
  Matrix4x4 WorldToCameraMatrix() const;
  Vector3 WorldToViewportPoint(Vector3 world) const;
  Vector3 WorldToScreenPoint(Vector3 world) const;
  // The inverse mappings: z is the distance in front of the camera.
  Vector3 ViewportToWorldPoint(Vector3 viewport) const;
  Vector3 ScreenToWorldPoint(Vector3 screen) const;
  Ray ScreenPointToRay(Vector2 screen) const;
  Vector3 Forward() const;

  // The first enabled camera tagged "MainCamera"; null when none.
  static Camera* Main();
  // Enabled cameras, by depth (then by when they were enabled).
  static std::vector<Camera*> AllCameras();
  // The camera whose post-render step is running; null outside it.
  static Camera* Current();

  void OnEnable() override;
  void OnDisable() override;
  void OnPostRender() override;
  void OnDestroy() override;
};

// What documents and scripts both set (engine/scene/Members.h).
inline constexpr auto kCameraMembers = Members(Member("orthographic", &Camera::orthographic));

}  // namespace engine
