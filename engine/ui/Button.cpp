/*
 * Raises a button's click event only while it is interactable.
 */
#include "engine/ui/Button.h"

namespace engine {

void Button::Press() {
  // Checked here so direct calls obey it too.
  if (IsInteractable()) onClick.Invoke();
}

}  // namespace engine
