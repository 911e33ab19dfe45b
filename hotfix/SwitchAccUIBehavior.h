// The account-switch screen: a bar and a status line shown, through their own camera, while the
// scripts are thrown away and started again from the installed content.
#pragma once

#include <memory>
#include <string>

#include "engine/scene/Component.h"

namespace engine {
class SceneObject;
class Slider;
class Text;
}  // namespace engine

class SwitchAccUIBehavior : public engine::Component {
  KEEL_OBJECT(SwitchAccUIBehavior, engine::Component)

 public:
  std::shared_ptr<engine::Slider> sliderProgress;
  std::shared_ptr<engine::Text> labelProgress;
  std::shared_ptr<engine::SceneObject> cameraObj;  // shown during a restart only
  std::shared_ptr<engine::SceneObject> canvasObj;

  // Bar maximum 1, value 0; the camera and the canvas stay across scene loads.
  void Start() override;

  void UpdateSliderProgress(float value);
  void UpdateLabelProgress(const std::string& text);
};

void RegisterSwitchAccTypes();
