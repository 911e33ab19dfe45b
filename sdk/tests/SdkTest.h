// A player, a started script state with the engine and SDK exports bound through LuaCaller,
// a recording analytics sink and a fresh desktop device, for the bridge tests.
//
// The scripts' Init.lua defines every SDK callback global; each notes its call in a journal
// that Journal() returns as text: "LoginSuccess(tok);xiao7loginoutSuccess()".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bridge/LuaCaller.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine/io/Application.h"
#include "engine/platform/Analytics.h"
#include "engine/platform/JavaVm.h"
#include "engine/platform/NativePlugins.h"
#include "engine/platform/PlatformMessages.h"
#include "engine/platform/PlatformSettings.h"
#include "engine/player/Player.h"
#include "engine/scene/SceneObject.h"
#include "host/config/ConfigSettings.h"
#include "lua/Error.h"
#include "lua/LuaExports.h"
#include "lua/State.h"
#include "sdk/LuaExports.h"
#include "sdk/SdkTypes.h"
#include "sdk/Xiao7Controller.h"

namespace sdk_test {

// Every SDK callback global of the scripts, noting its arguments.
inline constexpr char kJournalingScripts[] = R"LUA(
local journal = {}
local function note(name, ...)
  local parts = {}
  for i = 1, select('#', ...) do parts[i] = tostring((select(i, ...))) end
  journal[#journal + 1] = name .. "(" .. table.concat(parts, ",") .. ")"
end
for _, name in ipairs({ "LoginSuccess", "xiao7LoginSuccess", "xiao7loginoutSuccess",
                        "ApplePayResult", "onInitSuccess", "onLoginSuccess", "onLoginFailed",
                        "onSwitchAccountSuccess", "onLogoutSuccess", "onPaySuccess",
                        "onPayCancel", "onPayFailed" }) do
  _G[name] = function(...) note(name, ...) end
end
function Journal() return table.concat(journal, ";") end
)LUA";

class SdkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::DefineConfigSettings();
    engine::DefinePlatformSettings();
    Xiao7Controller::SetStatusBarHeightSink([this](int32_t h) { statusBarHeight = h; });
    RegisterSdkTypes();
    engine::analytics::Install(sink);
    engine::PlatformMessages::Attach(player);
  }

  void TearDown() override {
    if (state) state->Dispose();
  }

  // Starts the scripts with `init` as Init.lua (journaling callbacks by default).
  void StartScripts(const std::string& init = kJournalingScripts) {
    state = std::make_unique<lua::State>();
    state->Start();
    lua::RegisterEngineExports(*state);
    RegisterSdkExports(*state);
    state->SetBundleMode(true);
    state->AddModule("Init", init);
    engine::LogCapture quiet;  // the globals a test's scripts leave out are reported missing
    LuaCaller::Instance().Init(state.get());
  }

  std::string Journal() {
    auto fn = state->GetFunction("Journal", false);
    return fn ? fn.Invoke<std::string>() : std::string("<no journal>");
  }

  // Runs a chunk; "" or the script error's message.
  std::string Run(const std::string& code) {
    try {
      state->DoString(code);
      return "";
    } catch (const lua::Error& e) {
      return e.Message();
    }
  }

  engine::Player player;
  std::unique_ptr<lua::State> state;
  std::shared_ptr<engine::analytics::RecordingSink> sink =
      std::make_shared<engine::analytics::RecordingSink>();
  int32_t statusBarHeight = -1;
};

}  // namespace sdk_test
