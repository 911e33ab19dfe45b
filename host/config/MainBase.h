// What the layers below the host see of the entry component: a scene component that runs the
// update's and the script start-up's frame tasks, with Main's static values and the platform
// folder name that the update fixes. Main (host/Main.h) derives from it; the update driver
// (hotfix/) holds it without knowing the rest of Main.
#pragma once

#include <optional>
#include <string>

#include "engine/scene/Component.h"
#include "host/config/MainStatics.h"

class MainBase : public engine::Component, public MainStatics {
  KEEL_OBJECT(MainBase, engine::Component)

 public:
  // The platform folder name: "Android" once the update's platform step has run, absent before.
  std::optional<std::string> _platform;
};
