// A canvas group: alpha, interactivity and raycast blocking for an object and everything under
// it. Groups multiply down the hierarchy; a group with ignoreParentGroups ignores those above.
#pragma once

#include "engine/scene/Component.h"

namespace engine {

class SceneObject;

class CanvasGroup : public Component {
  KEEL_OBJECT(CanvasGroup, Component)

 public:
  float alpha = 1;
  bool interactable = true;
  bool blocksRaycasts = true;
  bool ignoreParentGroups = false;

  // Over the enabled groups on `object` and its ancestors.
  static float GroupAlpha(const SceneObject& object);
  static bool AllowsInteraction(const SceneObject& object);
  static bool BlocksRaycasts(const SceneObject& object);
};

}  // namespace engine
