/*
 * Clears away the running scripts' user interface and looper, then hands the restart screen to
 * Main, which rebuilds the Lua state. A restart still in progress is refused before anything is
 * touched, and a missing UIRoot does not stop the switch.
 */
#include "host/AccountSwitchManager.h"

#include "engine/core/Log.h"
#include "engine/scene/SceneObject.h"
#include "host/Main.h"
#include "host/Provider.h"
#include "hotfix/SwitchAccUIBehavior.h"
#include "lua/Looper.h"

void AccountSwitchManager::SwitchAccount() {
  auto root = engine::SceneObject::Find("ScriptRoot");
  Main* main = root ? root->GetComponent<Main>().get() : nullptr;
  if (main && main->IsRestarting()) {
    // Two restarts at once would each dispose the state the other is building.
    engine::Log::Warning("AccountSwitchManager: a switch is already in progress");
    return;
  }
  if (engine::Alive(ui)) {
    if (engine::Alive(ui->cameraObj)) ui->cameraObj->SetActive(true);
    ui->UpdateSliderProgress(0);
  }
  if (auto uiRoot = engine::SceneObject::Find("UIRoot")) {
    // Renamed before it is destroyed, so that a lookup of "UIRoot" cannot match the old object if
    // it outlives this call.
    uiRoot->SetName("uirootDestroyed");
    uiRoot->SetActive(false);
    uiRoot->Destroy();
  } else {
    engine::Log::Warning("AccountSwitchManager: no UIRoot to destroy");
  }
  if (auto scriptRoot = Provider::ScriptRoot()) {
    if (auto looper = scriptRoot->GetComponent<lua::Looper>()) looper->Destroy();
  }
  tempMain = main;
  if (!tempMain) {
    engine::Log::Error(
        "AccountSwitchManager: no Main on ScriptRoot; the scripts are not restarted");
    return;
  }
  tempMain->RestartLuaVM(ui);
}
