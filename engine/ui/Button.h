// A button: a click raises onClick.
#pragma once

#include "engine/ui/Selectable.h"
#include "engine/ui/UiEvent.h"

namespace engine {

class Button : public Selectable {
  KEEL_OBJECT(Button, Selectable)

 public:
  UiEvent<> onClick;

  // What a pointer click does: raises onClick when interactable.
  void Press();
  void OnPointerClick(const PointerEventData&) override { Press(); }
};

}  // namespace engine
