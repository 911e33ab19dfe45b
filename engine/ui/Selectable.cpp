/*
 * Works out afresh on each call whether a control may react, so changed flags or groups count at
 * once.
 */
#include "engine/ui/Selectable.h"

#include "engine/scene/SceneObject.h"
#include "engine/ui/CanvasGroup.h"

namespace engine {

bool Selectable::IsInteractable() const {
  return interactable && IsActiveAndEnabled() && CanvasGroup::AllowsInteraction(GetSceneObject());
}

}  // namespace engine
