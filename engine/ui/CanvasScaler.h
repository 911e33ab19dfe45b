// The canvas scaler: how big a root canvas's units are on the screen. With ScaleWithScreenSize
// the canvas keeps its reference resolution in units and the scale factor follows the screen:
//   MatchWidthOrHeight: 2 ^ lerp(log2(w / refW), log2(h / refH), matchWidthOrHeight)
//   Expand: min(w / refW, h / refH); Shrink: max(w / refW, h / refH)
// ConstantPixelSize uses scaleFactor as it is; ConstantPhysicalSize scales by dpi / 96.
#pragma once

#include "engine/core/Math.h"
#include "engine/scene/Component.h"

namespace engine {

enum class ScaleMode : int {
  ConstantPixelSize = 0,
  ScaleWithScreenSize = 1,
  ConstantPhysicalSize = 2
};
enum class ScreenMatchMode : int { MatchWidthOrHeight = 0, Expand = 1, Shrink = 2 };

class CanvasScaler : public Component {
  KEEL_OBJECT(CanvasScaler, Component)

 public:
  ScaleMode uiScaleMode = ScaleMode::ConstantPixelSize;
  Vector2 referenceResolution{800, 600};
  ScreenMatchMode screenMatchMode = ScreenMatchMode::MatchWidthOrHeight;
  float matchWidthOrHeight = 0;
  float scaleFactor = 1;
  float referencePixelsPerUnit = 100;

  // The factor for a screen of `w` x `h` pixels.
  float ComputeScaleFactor(float w, float h) const;
  // Re-fits the canvas on this object after fields changed.
  void Refresh();

  void OnEnable() override { Refresh(); }
  void OnDisable() override { Refresh(); }
};

}  // namespace engine
