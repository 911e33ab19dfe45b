/*
 * Drives the progress bar and status line of a screen that outlives scene loads, and registers its
 * fields and messages by name; each object is checked for being alive before use, so a missing one
 * is skipped.
 */
#include "hotfix/SwitchAccUIBehavior.h"

#include "engine/scene/Fields.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/TypeRegistry.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"

void SwitchAccUIBehavior::Start() {
  if (engine::Alive(sliderProgress)) {
    sliderProgress->maxValue = 1;
    sliderProgress->SetValue(0);
  }
  // Without this, the next scene load would take the camera and canvas away with their scene.
  if (engine::Alive(cameraObj)) engine::SceneManager::KeepAcrossLoads(*cameraObj);
  if (engine::Alive(canvasObj)) engine::SceneManager::KeepAcrossLoads(*canvasObj);
}

void SwitchAccUIBehavior::UpdateSliderProgress(float value) {
  if (engine::Alive(sliderProgress)) sliderProgress->SetValue(value);
}

void SwitchAccUIBehavior::UpdateLabelProgress(const std::string& text) {
  if (engine::Alive(labelProgress)) labelProgress->text = text;
}

void RegisterSwitchAccTypes() {
  // The registry gets these strings, not the C++ identifiers, so renaming a member leaves its
  // registered name unchanged.
  engine::TypeRegistry::Register<SwitchAccUIBehavior>("SwitchAccUIBehavior")
      .Field("sliderProgress", &SwitchAccUIBehavior::sliderProgress)
      .Field("labelProgress", &SwitchAccUIBehavior::labelProgress)
      .Field("cameraObj", &SwitchAccUIBehavior::cameraObj)
      .Field("canvasObj", &SwitchAccUIBehavior::canvasObj)
      .Message("UpdateSliderProgress", &SwitchAccUIBehavior::UpdateSliderProgress)
      .Message("UpdateLabelProgress", &SwitchAccUIBehavior::UpdateLabelProgress);
}
