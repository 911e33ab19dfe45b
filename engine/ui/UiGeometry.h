// Screen points and rectangle transforms: where a pointer lands on a UI rectangle.
#pragma once

#include "engine/core/Math.h"

namespace engine {

class Camera;
class UiTransform;

class UiGeometry {
 public:
  // The point of the rectangle's plane under `screenPoint`, in the rectangle's local space.
  // `camera` null: a screen-space overlay (world units are pixels, seen straight along +z).
  // False when the plane is edge-on to the view.
  static bool ScreenPointToLocal(const UiTransform& rect, Vector2 screenPoint, const Camera* camera,
                                 Vector2& local);
  // Edges included.
  static bool RectangleContainsScreenPoint(const UiTransform& rect, Vector2 screenPoint,
                                           const Camera* camera);
  // A world point to pixels through `camera` (null: the overlay, x and y as they are).
  static Vector2 WorldToScreenPoint(const Camera* camera, Vector3 world);
};

}  // namespace engine
