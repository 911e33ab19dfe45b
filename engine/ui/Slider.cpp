/*
 * Keeps a slider's value in range and mirrors it in the anchors of its fill and handle. Pointer
 * presses and drags enter through Follow, which turns a screen position into a fraction and hands
 * it by way of SetNormalizedValue to SetValue, where the events are raised. SetValueWithoutNotify
 * clamps and redraws without them.
 */
#include "engine/ui/Slider.h"

#include <algorithm>
#include <cmath>

#include "engine/scene/SceneObject.h"
#include "engine/scene/UiTransform.h"
#include "engine/ui/UiGeometry.h"

namespace engine {

float Slider::Clamp(float v) const {
  // The limits may be given in reverse, but std::clamp needs the lower one first.
  const float lo = std::min(minValue, maxValue), hi = std::max(minValue, maxValue);
  v = std::clamp(v, lo, hi);
  return wholeNumbers ? std::round(v) : v;
}

void Slider::SetValue(float v) {
  v = Clamp(v);
  // Compared after clamping, so dragging on past an end raises no more events.
  if (v == value) return;
  value = v;
  UpdateVisuals();
  onValueChanged.Invoke(v);
  InvokePersistentCalls(onValueChangedCalls, static_cast<double>(v));
}

void Slider::SetValueWithoutNotify(float v) {
  value = Clamp(v);
  UpdateVisuals();
}

float Slider::NormalizedValue() const {
  // Equal limits would divide by zero below. Reversed limits work: from 10 to 0, value 5 gives -5
  // / -10 = 0.5.
  if (maxValue == minValue) return 0;
  return std::clamp((value - minValue) / (maxValue - minValue), 0.0f, 1.0f);
}

void Slider::SetNormalizedValue(float t) {
  SetValue(minValue + (maxValue - minValue) * t);
}

void Slider::Follow(const PointerEventData& e) {
  if (!IsInteractable()) return;
  UiTransform* rt = GetSceneObject().GetUiTransform();
  Vector2 local;
  if (!rt || !UiGeometry::ScreenPointToLocal(*rt, e.position, e.eventCamera, local)) return;
  const Rect r = rt->GetRect();
  const bool horizontal =
      direction == SliderDirection::LeftToRight || direction == SliderDirection::RightToLeft;
  // Measured from the rectangle's near edge: with r.x -50, width 100 and local.x 25, t is 0.75,
  // which RightToLeft turns into 0.25. An empty rectangle gives 0 instead of dividing by zero.
  float t = horizontal ? (r.width > 0 ? (local.x - r.x) / r.width : 0)
                       : (r.height > 0 ? (local.y - r.y) / r.height : 0);
  t = std::clamp(t, 0.0f, 1.0f);
  if (direction == SliderDirection::RightToLeft || direction == SliderDirection::TopToBottom)
    t = 1 - t;
  SetNormalizedValue(t);
}

void Slider::UpdateVisuals() {
  const float t = NormalizedValue();
  const bool horizontal =
      direction == SliderDirection::LeftToRight || direction == SliderDirection::RightToLeft;
  const bool reversed =
      direction == SliderDirection::RightToLeft || direction == SliderDirection::TopToBottom;
  const int axis = horizontal ? 0 : 1;
  // Replaces only the component along the slider's axis, leaving the cross-axis anchors as they
  // were laid out.
  auto set = [axis](Vector2 v, float f) {
    if (axis == 0) {
      v.x = f;
    } else {
      v.y = f;
    }
    return v;
  };
  if (Alive(fillRect)) {
    if (reversed) {
      // A reversed fill grows from the far end: t 0.25 spans anchors 0.75 to 1.
      fillRect->SetAnchorMin(set(fillRect->AnchorMin(), 1 - t));
      fillRect->SetAnchorMax(set(fillRect->AnchorMax(), 1));
    } else {
      fillRect->SetAnchorMin(set(fillRect->AnchorMin(), 0));
      fillRect->SetAnchorMax(set(fillRect->AnchorMax(), t));
    }
  }
  if (Alive(handleRect)) {
    const float h = reversed ? 1 - t : t;
    handleRect->SetAnchorMin(set(handleRect->AnchorMin(), h));
    handleRect->SetAnchorMax(set(handleRect->AnchorMax(), h));
  }
}

}  // namespace engine
