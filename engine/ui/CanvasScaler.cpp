/*
 * Computes a root canvas's scale factor from the screen size; Canvas::Refit asks for it, and
 * Refresh triggers that refit.
 */
#include "engine/ui/CanvasScaler.h"

#include <algorithm>
#include <cmath>

#include "engine/render/Screen.h"
#include "engine/scene/SceneObject.h"
#include "engine/ui/Canvas.h"

namespace engine {

float CanvasScaler::ComputeScaleFactor(float w, float h) const {
  switch (uiScaleMode) {
    case ScaleMode::ConstantPixelSize:
      return scaleFactor;
    case ScaleMode::ConstantPhysicalSize:
      return scaleFactor * Screen::Dpi() / 96.0f;
    case ScaleMode::ScaleWithScreenSize:
      break;
  }
  // A zero or negative reference side counts as 1, which avoids dividing by it.
  const float rw = referenceResolution.x > 0 ? referenceResolution.x : 1;
  const float rh = referenceResolution.y > 0 ? referenceResolution.y : 1;
  switch (screenMatchMode) {
    case ScreenMatchMode::Expand:
      return std::min(w / rw, h / rh);
    case ScreenMatchMode::Shrink:
      return std::max(w / rw, h / rh);
    case ScreenMatchMode::MatchWidthOrHeight:
      break;
  }
  const float m = std::clamp(matchWidthOrHeight, 0.0f, 1.0f);
  // Blending logarithms balances opposite ratios: 2 and 0.5 at m = 0.5 give 2 ^ 0 = 1, where a
  // plain mean gives 1.25.
  const float lw = std::log2(w / rw), lh = std::log2(h / rh);
  return std::exp2(lw + (lh - lw) * m);
}

void CanvasScaler::Refresh() {
  if (!Owner()) return;
  if (auto c = GetComponent<Canvas>()) c->Refit();
}

}  // namespace engine
