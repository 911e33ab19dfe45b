// Pointer events for the UI: raycasts through the canvases and the press / release / click /
// drag calls to the controls they land on.
//
// Each frame, in the input step (after Input advances, before Start and Update), every pointer
// that went down (mouse button 0, each touch that began) is raycast; the hit is the topmost
// graphic in drawing order that is a raycast target, contains the point, and whose object and
// ancestors pass their raycast filters and canvas groups (the walk up stops after a group that
// ignores its parents, and after a canvas that sorts on its own). The first handler on the hit
// object or above it gets OnPointerDown; while the pointer stays down it gets OnDrag when the
// pointer moves; when it comes up it gets OnPointerUp, and OnPointerClick if a new raycast finds
// the same handler. A cancelled touch gets no click.
#pragma once

#include <memory>
#include <optional>

#include "engine/core/Math.h"

namespace engine {

class Camera;
class Canvas;
class Component;
class Graphic;
class SceneObject;

struct PointerEventData {
  int pointerId = -1;  // -1 the mouse, else the touch's finger id
  Vector2 position;
  Vector2 pressPosition;
  Vector2 delta;
  Camera* eventCamera = nullptr;  // of the canvas hit at the press
};

class PointerHandler {
 public:
  virtual ~PointerHandler() = default;
  virtual void OnPointerDown(const PointerEventData&) {}
  virtual void OnPointerUp(const PointerEventData&) {}
  virtual void OnPointerClick(const PointerEventData&) {}
  virtual void OnDrag(const PointerEventData&) {}
};

// A control that takes typed text while it is selected.
class TextInputHandler {
 public:
  virtual ~TextInputHandler() = default;
  // This frame's typed text, as Input::InputString spells it.
  virtual void OnTextInput(std::string_view typed) = 0;
  // The selection moved elsewhere.
  virtual void OnDeselect() {}
};

struct RaycastHit {
  Graphic* graphic = nullptr;
  Canvas* canvas = nullptr;  // the sorting canvas it was found under
  Camera* eventCamera = nullptr;
};

class EventSystem {
 public:
  // The topmost valid hit at a screen point; nullopt when the point hits no UI.
  static std::optional<RaycastHit> Raycast(Vector2 screenPoint);
  // Makes sure the pointer step runs on the current player (canvases do this when enabled).
  static void Attach();
  // One frame of pointer processing (what the input step runs).
  static void Process();
  // Whether a pointer is down over the UI (a control took the press).
  static bool IsPointerOverUi(Vector2 screenPoint) { return Raycast(screenPoint).has_value(); }
  // The selected control (null when none, or when it has gone).
  static std::shared_ptr<Component> Selected();
  // Selects `control` (null: nothing); the control selected before hears OnDeselect.
  static void SetSelected(std::shared_ptr<Component> control);
};

}  // namespace engine
