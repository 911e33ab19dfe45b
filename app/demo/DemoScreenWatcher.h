// Says what the screen's size is when it starts and each time the screen is resized (by the
// platform, a window that the screen follows), the way a game's layout code listens.
#pragma once

#include "engine/scene/Component.h"

namespace keel::app {

class DemoScreenWatcher : public engine::Component {
  KEEL_OBJECT(DemoScreenWatcher, engine::Component)

 public:
  void Start() override;
  void OnDestroy() override;

 private:
  int listener_ = 0;
};

}  // namespace keel::app
