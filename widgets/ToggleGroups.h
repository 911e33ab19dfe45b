// Groups of child toggles that animate in and out, and the one-line hooks that template
// controls call: SliderText shows a slider's value, SoundButtonExtension plays the click sound.
#pragma once

#include <memory>
#include <vector>

#include "engine/core/Math.h"
#include "engine/scene/Component.h"

namespace engine {
class Text;
class Toggle;
class UiTransform;
}  // namespace engine

// Opens with its toggles fading in one after another while their backgrounds slide home;
// closes at once, the backgrounds parked 46 units apart above.
class SmallToggleGroup : public engine::Component {
  KEEL_OBJECT(SmallToggleGroup, engine::Component)

 public:
  float fadeTime = 0.1f;
  float moveTime = 0.1f;

  // Bound to a parent toggle's value change.
  void OnClickedToggle(bool flag);
  const std::vector<std::shared_ptr<engine::Toggle>>& Toggles() const { return smallToggles; }

  void Start() override;
  void OnDisable() override;

 private:
  std::vector<std::shared_ptr<engine::Toggle>> smallToggles;
};

// Slides the first children of its children in from 250 units to the left each time it is
// enabled (after the first time): all of them with Type 1, those of even-numbered children
// with Type 2, none otherwise.
class ToggleEnable : public engine::Component {
  KEEL_OBJECT(ToggleEnable, engine::Component)

 public:
  int Type = 2;

  const std::vector<std::shared_ptr<engine::UiTransform>>& Anime() const { return anime; }
  const std::vector<engine::Vector3>& Positions() const { return pos; }

  void Start() override;
  void OnEnable() override;
  void OnDisable() override;

 private:
  std::vector<std::shared_ptr<engine::UiTransform>> anime;
  std::vector<engine::Vector3> pos;
};

class SliderText : public engine::Component {
  KEEL_OBJECT(SliderText, engine::Component)

 public:
  std::shared_ptr<engine::Text> text;
  // Shows `value` rounded down to an integer (12.7 shows 12, -0.5 shows -1).
  void SetSliderText(float value);
};

class SoundButtonExtension : public engine::Component {
  KEEL_OBJECT(SoundButtonExtension, engine::Component)

 public:
  void PlaySound();
};
