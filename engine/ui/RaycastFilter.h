// A component that decides, for each pointer raycast that reaches its graphic (or a graphic
// below its object), whether the hit counts. True keeps the hit; false lets the raycast go on
// to what lies beneath.
#pragma once

#include "engine/core/Math.h"

namespace engine {

class Camera;

class RaycastFilter {
 public:
  virtual ~RaycastFilter() = default;
  virtual bool IsRaycastLocationValid(Vector2 screenPoint, Camera* eventCamera) = 0;
};

}  // namespace engine
