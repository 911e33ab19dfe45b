// The account switch: the scripts call SwitchAccount() when the player changes accounts. The
// application does not restart: the scripts' user interface and the per-frame looper go, and
// Main restarts the Lua state from the content installed at start-up behind the restart screen
// (HotFixManager::DisposeLuaState). From the disposal of the old state until the new one is
// initialised, no script function is called.
#pragma once

#include <memory>

#include "engine/scene/Component.h"

class Main;
class SwitchAccUIBehavior;

class AccountSwitchManager : public engine::Component {
  KEEL_OBJECT(AccountSwitchManager, engine::Component)

 public:
  Main* tempMain = nullptr;  // the entry component found at the last switch
  std::shared_ptr<SwitchAccUIBehavior> ui;

  void SwitchAccount();
};
