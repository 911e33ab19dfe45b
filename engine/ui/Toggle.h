// A toggle: a click flips isOn; each change of value raises onValueChanged with the new value.
// The check mark graphic is shown (renderer alpha 1) exactly while on. Writing isOn directly
// (documents do) changes the value without raising the event; SetIsOn raises it.
#pragma once

#include <memory>
#include <vector>

#include "engine/ui/PersistentCall.h"
#include "engine/ui/Selectable.h"
#include "engine/ui/UiEvent.h"

namespace engine {

class Toggle : public Selectable {
  KEEL_OBJECT(Toggle, Selectable)

 public:
  bool isOn = true;
  std::shared_ptr<Graphic> graphic;  // the check mark
  UiEvent<bool> onValueChanged;
  std::vector<PersistentCall> onValueChangedCalls;  // from documents, given the new value

  bool IsOn() const { return isOn; }
  void SetIsOn(bool on);
  void SetIsOnWithoutNotify(bool on);

  void OnPointerClick(const PointerEventData&) override;
  void OnEnable() override { ShowGraphic(); }

 private:
  void ShowGraphic();
};

}  // namespace engine
