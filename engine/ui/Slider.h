// A slider: a value between minValue and maxValue (whole numbers when asked), set by scripts or
// by a pointer pressed or dragged along the slider's rectangle. Each change of value raises
// onValueChanged with the new value. The fill rectangle's anchors and the handle's follow the
// normalised value.
#pragma once

#include <memory>
#include <vector>

#include "engine/scene/Members.h"
#include "engine/ui/PersistentCall.h"
#include "engine/ui/Selectable.h"
#include "engine/ui/UiEvent.h"

namespace engine {

class UiTransform;

enum class SliderDirection : int {
  LeftToRight = 0,
  RightToLeft = 1,
  BottomToTop = 2,
  TopToBottom = 3
};

class Slider : public Selectable {
  KEEL_OBJECT(Slider, Selectable)

 public:
  float minValue = 0;
  float maxValue = 1;
  bool wholeNumbers = false;
  float value = 0;  // written directly by documents; SetValue clamps and raises the event
  SliderDirection direction = SliderDirection::LeftToRight;
  std::shared_ptr<UiTransform> fillRect;
  std::shared_ptr<UiTransform> handleRect;
  UiEvent<float> onValueChanged;
  std::vector<PersistentCall> onValueChangedCalls;  // from documents, given the new value

  float Value() const { return value; }
  void SetValue(float v);
  void SetValueWithoutNotify(float v);
  float NormalizedValue() const;
  void SetNormalizedValue(float t);

  void OnEnable() override { UpdateVisuals(); }
  void OnPointerDown(const PointerEventData& e) override { Follow(e); }
  void OnDrag(const PointerEventData& e) override { Follow(e); }

 private:
  float Clamp(float v) const;
  void Follow(const PointerEventData& e);
  void UpdateVisuals();
};

// What documents and scripts both set (engine/scene/Members.h). Documents write the value
// directly; scripts go through SetValue.
inline constexpr auto kSliderMembers =
    Members(Member("minValue", &Slider::minValue), Member("maxValue", &Slider::maxValue));

}  // namespace engine
