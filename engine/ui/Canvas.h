// Canvases: the roots of UI drawing and of pointer raycasts.
//
// A root canvas in a screen-space mode places and sizes its own UiTransform each time the
// screen, its scaler or (in camera mode) its camera may have changed: its rectangle is the
// screen divided by the scale factor, and its scale is that factor, so a child's units are
// canvas units. Overlay canvases live in pixel space (world x, y = screen pixels, origin at the
// bottom-left); camera canvases stand planeDistance in front of their camera, filling its view;
// world-space canvases are placed by hand.
//
// DrawList() is the drawing order the frame buffer paints and raycasts walk backwards: sorting
// canvases (roots, and nested ones with overrideSorting) by sortingOrder, then by when they were
// enabled; inside each, graphics in depth-first hierarchy order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/Math.h"
#include "engine/scene/Component.h"

namespace engine {

class Camera;
class Graphic;
class SceneObject;

enum class RenderMode : int { ScreenSpaceOverlay = 0, ScreenSpaceCamera = 1, WorldSpace = 2 };

class Canvas : public Component {
  KEEL_OBJECT(Canvas, Component)

 public:
  RenderMode renderMode = RenderMode::ScreenSpaceOverlay;
  std::shared_ptr<Camera> worldCamera;
  float planeDistance = 100;
  int sortingOrder = 0;
  bool overrideSorting = false;
  std::string sortingLayerName = "Default";

  // No enabled canvas above this one.
  bool IsRootCanvas() const;
  Canvas* RootCanvas();
  // The root's scaler factor (1 without a scaler, or in world space).
  float ScaleFactor() const;
  // The camera through which pointers see this canvas; null for an overlay.
  Camera* EventCamera() const;
  // Whether this canvas sorts on its own (a root, or overrideSorting).
  bool IsSortingCanvas() const;
  // Re-places a root screen-space canvas now.
  void Refit();

  // The nearest enabled canvas on `object` or above it.
  static Canvas* Of(const SceneObject& object);
  // Enabled canvases, in the order they were enabled.
  static std::vector<Canvas*> AllCanvases();
  static std::vector<Graphic*> DrawList();
  // Re-places every root screen-space canvas.
  static void RefitAll();

  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;
};

}  // namespace engine
