// A button: a click raises onClick.
#pragma once

#include <vector>

#include "engine/ui/PersistentCall.h"
#include "engine/ui/Selectable.h"
#include "engine/ui/UiEvent.h"

namespace engine {

class Button : public Selectable {
  KEEL_OBJECT(Button, Selectable)

 public:
  UiEvent<> onClick;
  std::vector<PersistentCall> onClickCalls;  // from documents, after the listeners

  // What a pointer click does: raises onClick when interactable.
  void Press();
  void OnPointerClick(const PointerEventData&) override { Press(); }
};

}  // namespace engine
