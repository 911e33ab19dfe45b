/*
 * Routes clicks through SetIsOn, which updates the mark and then notifies listeners.
 */
#include "engine/ui/Toggle.h"

#include "engine/ui/Graphic.h"

namespace engine {

void Toggle::SetIsOn(bool on) {
  if (isOn == on) return;
  // Stored before notifying, so a listener that calls SetIsOn with the same value returns at once.
  isOn = on;
  ShowGraphic();
  onValueChanged.Invoke(on);
  InvokePersistentCalls(onValueChangedCalls, on);
}

void Toggle::SetIsOnWithoutNotify(bool on) {
  isOn = on;
  ShowGraphic();
}

void Toggle::OnPointerClick(const PointerEventData&) {
  if (IsInteractable()) SetIsOn(!isOn);
}

void Toggle::ShowGraphic() {
  if (Alive(graphic)) graphic->rendererAlpha = isOn ? 1.0f : 0.0f;
}

}  // namespace engine
