/*
 * Drives LuaCaller against real Lua states and checks which script globals its Call* operations
 * reach, with which arguments, and what Init logs for the missing ones. A test builds a state
 * whose Init module defines some globals, passes it to LuaCaller::Init, makes calls, then reads
 * what the scripts left in Lua globals such as `calls`. The fixture supplies the player and the
 * scene object that serves as script root. Other tests cover a second Init, a null state, a script
 * error and the looper's per-frame work.
 */
#include "bridge/LuaCaller.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/io/Application.h"
#include "engine/player/Player.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneObject.h"
#include "lua/Looper.h"
#include "lua/LuaExports.h"
#include "lua/State.h"

namespace {

// Every global the bridge binds, each recording its call and arguments in `calls`.
const char kAllGlobals[] = R"LUA(
calls = {}
local function rec(name)
  return function(...)
    local args = { n = select('#', ...), ... }
    local parts = {}
    for i = 1, args.n do
      local v = args[i]
      parts[i] = type(v) == "userdata" and ("<" .. tostring(v) .. ">") or (type(v) .. ":" .. tostring(v))
    end
    calls[#calls + 1] = name .. "(" .. table.concat(parts, ",") .. ")"
  end
end
for _, n in ipairs({ "Start", "FixedUpdate", "Update", "LateUpdate", "OnApplicationFocus",
    "OnApplicationPause", "OnApplicationQuit", "OnSceneLoaded", "EscKeyCode", "ApplePayResult",
    "OnSessionStateChanged", "Reconnect", "onInitSuccess", "onLoginSuccess", "onLoginFailed",
    "onSwitchAccountSuccess", "onLogoutSuccess", "onPaySuccess", "onPayCancel", "onPayFailed",
    "xiao7LoginSuccess", "xiao7loginoutSuccess", "LoginSuccess" }) do
  _G[n] = rec(n)
end
)LUA";

// Tests reach the bridge through LuaCaller::Instance() and not through a fixture member, so each
// must run Init on its own state before a call can be recorded there.
class LuaCallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = engine::SceneObject::Create("ScriptRoot");
    // The lambda reads `root` at the moment Init asks for it. It has to be set before Init, or no
    // looper is made and the looper tests have nothing to look at.
    LuaCaller::SetScriptRootSource([this] { return root; });
  }

  // Returns a started state that holds `init` as the module Init but has not run it;
  // LuaCaller::Init does that. The gap lets a test add more modules first, as the Game.Boot one
  // does. The engine exports are registered before then because a script may use them while it
  // loads, for example Engine.UpdateEvent.
  std::unique_ptr<lua::State> NewState(const std::string& init) {
    auto s = std::make_unique<lua::State>();
    s->Start();
    lua::RegisterEngineExports(*s);
    s->SetBundleMode(true);
    s->AddModule("Init", init);
    return s;
  }
  // Drains the record: returns the entries of the Lua global `calls` in order and puts an empty
  // table in its place, so a second read shows only what came after the first. This works because
  // the recorders look `calls` up as a global on every call. The Lua stack ends at the height it
  // started from.
  std::vector<std::string> Calls(lua::State& s) {
    std::vector<std::string> out;
    lua_getglobal(s.L(), "calls");
    const int n = static_cast<int>(lua_objlen(s.L(), -1));
    for (int i = 1; i <= n; ++i) {
      lua_rawgeti(s.L(), -1, i);
      // Copied before the pop, because the pointer from lua_tostring is only guaranteed while its
      // value is on the stack.
      out.push_back(lua_tostring(s.L(), -1));
      lua_pop(s.L(), 1);
    }
    lua_pop(s.L(), 1);
    lua_newtable(s.L());
    lua_setglobal(s.L(), "calls");
    return out;
  }
  // The order here is the order of the expected list in the first test, so change both together.
  // CallGameSceneLoaded is left out, as it needs a scene. CallQuickExitSuccess reaches no global,
  // so these 23 calls leave 22 records.
  void CallEverything(LuaCaller& c) {
    c.CallGameStart();
    c.CallGameUpdate();
    c.CallGameFixedUpdate();
    c.CallGameLateUpdate();
    c.CallGameOnFocus(true);
    c.CallGameOnPause(false);
    c.CallGameQuit();
    c.CallESCKeyCode();
    c.CallGameSessionStateChanged(3);
    c.CallGameReconnect();
    c.CallQuickInitSuccess();
    c.CallQuickLoginSuccess("id", "user", "token");
    c.CallQuickLoginFailed("lf");
    c.CallQuickSwitchAccountSuccess("sw");
    c.CallQuickLogoutSuccess();
    c.CallQuickPaySuccess("ps");
    c.CallQuickPayCancel("pc");
    c.CallQuickPayFailed("pf");
    c.CallQuickExitSuccess();
    c.Callxiao7LoginSuccess("x7");
    c.CallLoginSuccess("tok");
    c.Callxiao7LoginoutSuccess();
    c.CallApplePayResult("receipt");
  }

  // Declared before `root`, so it is built first and destroyed last.
  engine::Player player;
  std::shared_ptr<engine::SceneObject> root;
};

TEST_F(LuaCallerTest, EveryOperationCallsItsGlobalWithItsArgumentsInOrder) {
  auto s = NewState(kAllGlobals);
  LuaCaller& c = LuaCaller::Instance();
  // Capturing starts before Init, since that is when missing globals are reported.
  engine::LogCapture log;
  c.Init(s.get());
  EXPECT_EQ(log.Count(engine::LogType::Warning), 0u);
  CallEverything(c);
  const std::vector<std::string> want = {"Start()",
                                         "Update()",
                                         "FixedUpdate()",
                                         "LateUpdate()",
                                         "OnApplicationFocus(boolean:true)",
                                         "OnApplicationPause(boolean:false)",
                                         "OnApplicationQuit()",
                                         "EscKeyCode()",
                                         "OnSessionStateChanged(number:3)",
                                         "Reconnect()",
                                         "onInitSuccess()",
                                         "onLoginSuccess(string:id,string:user,string:token)",
                                         "onLoginFailed(string:lf)",
                                         "onSwitchAccountSuccess(string:sw)",
                                         "onLogoutSuccess()",
                                         "onPaySuccess(string:ps)",
                                         "onPayCancel(string:pc)",
                                         "onPayFailed(string:pf)",
                                         "xiao7LoginSuccess(string:x7)",
                                         "LoginSuccess(string:tok)",
                                         "xiao7loginoutSuccess()",
                                         "ApplePayResult(string:receipt)"};
  EXPECT_EQ(Calls(*s), want);

  // CallEverything passed false for the pause flag; with true here, both values are seen to arrive
  // as Lua booleans.
  c.CallGameOnPause(true);
  engine::Scene* scene = engine::SceneManager::ActiveScene();
  ASSERT_NE(scene, nullptr);
  // The scene arrives as userdata, which the recorder prints through tostring inside angle
  // brackets, and the enum arrives as a plain number, 1 for Additive.
  c.CallGameSceneLoaded(scene, engine::LoadSceneMode::Additive);
  const std::vector<std::string> two = {"OnApplicationPause(boolean:true)",
                                        "OnSceneLoaded(<Scene(" + scene->Name() + ")>,number:1)"};
  EXPECT_EQ(Calls(*s), two);
}

TEST_F(LuaCallerTest, MissingGlobalsAreReportedOnceEachAndNeverCalled) {
  auto s = NewState(
      "calls = {} function Start() calls[#calls + 1] = 'Start()' end "
      "function Update() calls[#calls + 1] = 'Update()' end");
  LuaCaller& c = LuaCaller::Instance();
  engine::LogCapture log;
  c.Init(s.get());
  // 23 bound names, 2 defined: a game leaves most of them out, so a miss is a debug line.
  EXPECT_EQ(log.Count(engine::LogType::Debug), 21u);
  EXPECT_EQ(log.Count(engine::LogType::Warning), 0u);
  EXPECT_TRUE(log.Contains(engine::LogType::Debug,
                           "Lua function '_G.OnSessionStateChanged' does not exist"));
  EXPECT_TRUE(log.Contains(engine::LogType::Debug,
                           "Lua function '_G.xiao7loginoutSuccess' does not exist"));
  // The 21 empty handles must be skipped silently: a call through one of them would raise an error
  // or add a record.
  CallEverything(c);
  EXPECT_EQ(Calls(*s), (std::vector<std::string>{"Start()", "Update()"}));
}

TEST_F(LuaCallerTest, AGameWithoutItsEntryIsWarned) {
  auto s = NewState("function Update() end");
  engine::LogCapture log;
  LuaCaller::Instance().Init(s.get());
  EXPECT_EQ(log.Count(engine::LogType::Warning), 1u);
  EXPECT_TRUE(log.Contains(engine::LogType::Warning, "Lua function '_G.Start' does not exist"));
  // Only Update is defined, so 22 of the 23 names are missing: Start takes the one warning and the
  // other 21 stay at debug level.
  EXPECT_EQ(log.Count(engine::LogType::Debug), 21u);
}

TEST_F(LuaCallerTest, StopUpdateEmptiesOnlyTheFrameHandles) {
  auto s = NewState(kAllGlobals);
  LuaCaller& c = LuaCaller::Instance();
  c.Init(s.get());
  c.StopUpdate();
  c.CallGameUpdate();
  c.CallGameFixedUpdate();
  c.CallGameLateUpdate();
  c.CallGameOnFocus(false);
  c.CallGameOnPause(true);
  c.CallESCKeyCode();
  // The three frame calls leave nothing, while the focus, pause and escape handles still work.
  EXPECT_EQ(Calls(*s),
            (std::vector<std::string>{"OnApplicationFocus(boolean:false)",
                                      "OnApplicationPause(boolean:true)", "EscKeyCode()"}));
}

TEST_F(LuaCallerTest, SecondInitReplacesEveryHandleAndDisposedStatesAreNeverCalled) {
  auto first = NewState(kAllGlobals);
  LuaCaller& c = LuaCaller::Instance();
  c.Init(first.get());
  // Looper() returns a reference to the bridge's member, so this copy is what allows a comparison
  // with the looper found after the second Init.
  auto looper = c.Looper();
  ASSERT_TRUE(looper);
  EXPECT_EQ(root->GetComponent<lua::Looper>(), looper);

  first->Dispose();  // the account switch: from here no call may reach the old state
  CallEverything(c);

  auto second = NewState("calls = {} function Update() calls[#calls + 1] = 'new Update()' end");
  {
    engine::LogCapture quiet;
    c.Init(second.get());
  }
  EXPECT_EQ(root->GetComponent<lua::Looper>(), looper) << "the existing looper is taken";
  EXPECT_TRUE(looper->HasState());
  // The first state defined all the names and the second only Update, so any record beyond that
  // one would mean a handle had kept its old binding.
  CallEverything(c);
  EXPECT_EQ(Calls(*second), (std::vector<std::string>{"new Update()"}));
  EXPECT_EQ(c.LuaState(), second.get());
}

TEST_F(LuaCallerTest, NullStateIsRefusedAndChangesNothing) {
  auto s = NewState(kAllGlobals);
  LuaCaller& c = LuaCaller::Instance();
  c.Init(s.get());
  try {
    c.Init(nullptr);
    // Reached only when Init did not throw.
    FAIL();
  } catch (const engine::ArgumentNullError& e) {
    EXPECT_STREQ(e.what(), "LuaState cannot be null.");
  }
  EXPECT_EQ(c.LuaState(), s.get());
  // The handles bound by the first Init must still work, not just the state pointer.
  c.CallGameStart();
  EXPECT_EQ(Calls(*s), (std::vector<std::string>{"Start()"}));
}

TEST_F(LuaCallerTest, ScriptErrorsReachTheCallerAndLeaveTheBridgeAsItWas) {
  auto s = NewState("n = 0 function Update() n = n + 1 if n == 1 then error('bad frame') end end");
  LuaCaller& c = LuaCaller::Instance();
  {
    engine::LogCapture quiet;
    c.Init(s.get());
  }
  try {
    c.CallGameUpdate();
    FAIL();
  } catch (const lua::Error& e) {
    EXPECT_NE(e.Message().find("bad frame"), std::string::npos);
    EXPECT_NE(e.Traceback().find("stack traceback:"), std::string::npos);
  }
  // The first call raised n to 1 and then failed; this one goes through the same handle and raises
  // it to 2, which shows that the error did not unbind it.
  c.CallGameUpdate();
  lua_getglobal(s->L(), "n");
  EXPECT_EQ(lua_tointeger(s->L(), -1), 2);
  lua_pop(s->L(), 1);
}

TEST_F(LuaCallerTest, InitOpensLibrariesAndRunsInitThroughTheLoader) {
  // The two decoders differ on malformed text: cjson.safe returns nil and an error, while cjson
  // raises, hence the pcall. The results are stored as globals so that the asserts can read them
  // after Init.
  auto s = NewState(R"(
    local cjson, safe, pb = require "cjson", require "cjson.safe", require "pb"
    encoded = cjson.encode({ a = 1 })
    local v, err = safe.decode("{bad")
    lenient = v == nil and err ~= nil
    strict = not pcall(cjson.decode, "{bad")
    hasPb = type(pb.encode) == "function"
    require "Game.Boot"
  )");
  // Must come before Init, because the Init script requires this module while it runs.
  s->AddModule("Game.Boot", "booted = true");
  LuaCaller& c = LuaCaller::Instance();
  {
    engine::LogCapture quiet;
    c.Init(s.get());
  }
  // The second argument of the first assert becomes its message, so a mismatch shows the text that
  // was really encoded.
  s->DoString(
      "assert(encoded == '{\"a\":1}', encoded) assert(lenient) assert(strict) "
      "assert(hasPb) assert(booted)");
  // A missing Init.lua is the loader's error.
  auto empty = std::make_unique<lua::State>();
  empty->SetBundleMode(true);
  EXPECT_THROW(c.Init(empty.get()), lua::Error);
}

TEST_F(LuaCallerTest, LooperRunsTheStatesFrameWork) {
  auto s = NewState("ticks = 0 Engine.UpdateEvent:Add(function() ticks = ticks + 1 end)");
  LuaCaller& c = LuaCaller::Instance();
  {
    engine::LogCapture quiet;
    c.Init(s.get());
  }
  // Nothing here calls the bridge: the frames reach the script through the looper on the script
  // root, giving one tick and one collector step per frame.
  player.RunFrames(3);
  lua_getglobal(s->L(), "ticks");
  EXPECT_EQ(lua_tointeger(s->L(), -1), 3);
  lua_pop(s->L(), 1);
  EXPECT_EQ(c.Looper()->GcSteps(), 3);
}

}  // namespace
