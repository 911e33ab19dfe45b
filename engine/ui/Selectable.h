// Controls that take pointer input: Button, Toggle, Slider, InputField. A control reacts only
// while it is interactable: its own flag, every canvas group above it, and active and enabled.
#pragma once

#include <memory>

#include "engine/scene/Component.h"
#include "engine/scene/Members.h"
#include "engine/ui/EventSystem.h"

namespace engine {

class Graphic;

class Selectable : public Component, public PointerHandler {
  KEEL_OBJECT(Selectable, Component)

 public:
  bool interactable = true;
  std::shared_ptr<Graphic> targetGraphic;

  bool IsInteractable() const;
};

// What documents and scripts both set (engine/scene/Members.h).
inline constexpr auto kSelectableMembers =
    Members(Member("interactable", &Selectable::interactable));

}  // namespace engine
