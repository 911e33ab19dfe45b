#include "bridge/LuaCaller.h"

#include <lua.hpp>

#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneObject.h"
#include "lua/CJson.h"
#include "lua/Class.h"
#include "lua/Looper.h"
#include "lua/State.h"
#include "lua/pb/Pb.h"

namespace {

// The game's hook (it outlives every script part); the bridge itself lives in the script part,
// so the handles it holds end with the Lua state they were made from.
struct RootSourceSlot {
  LuaCaller::ScriptRootSource source;
};

LuaCaller::ScriptRootSource& RootSource() {
  return engine::GameSlot<RootSourceSlot>().source;
}

}  // namespace

LuaCaller& LuaCaller::Instance() {
  KEEL_ASSERT_MAIN_THREAD();
  return engine::ScriptSlot<LuaCaller>();
}

void LuaCaller::SetScriptRootSource(ScriptRootSource source) {
  RootSource() = std::move(source);
}

void LuaCaller::Init(lua::State* ls) {
  if (!ls || ls->IsDisposed()) throw engine::ArgumentNullError("LuaState cannot be null.");
  _luaState = ls;
  lua_State* L = ls->L();

  luaopen_pb(L);
  lua_pop(L, 1);
  lua::OpenCJson(L);

  std::shared_ptr<engine::SceneObject> root = RootSource() ? RootSource()() : nullptr;
  if (engine::Alive(root)) {
    _luaLooper = root->GetComponent<lua::Looper>();
    if (!_luaLooper) _luaLooper = root->AddComponent<lua::Looper>();
    _luaLooper->SetState(ls);
  } else {
    _luaLooper.reset();
    engine::Log::Warning("LuaCaller: no script root, the per-frame looper is not set up");
  }

  ls->DoFile("Init.lua");
  BindGlobals();
}

void LuaCaller::BindGlobals() {
  lua::State& s = *_luaState;
  // The engine group. Every global but the entry is one a game may leave out: a miss is a
  // debug line, while a game without "_G.Start" never starts and is told so.
  _gameStart = s.GetFunction("_G.Start");
  _gameFixedUpdate = s.GetOptionalFunction("_G.FixedUpdate");
  _gameUpdate = s.GetOptionalFunction("_G.Update");
  _gameLateUpdate = s.GetOptionalFunction("_G.LateUpdate");
  _gameOnFocus = s.GetOptionalFunction("_G.OnApplicationFocus");
  _gameOnPause = s.GetOptionalFunction("_G.OnApplicationPause");
  _gameOnQuit = s.GetOptionalFunction("_G.OnApplicationQuit");
  _gameOnSceneLoaded = s.GetOptionalFunction("_G.OnSceneLoaded");
  _gameEscKeyCode = s.GetOptionalFunction("_G.EscKeyCode");
  _applePayResult = s.GetOptionalFunction("_G.ApplePayResult");
  // The network group.
  _gameSessionStateChanged = s.GetOptionalFunction("_G.OnSessionStateChanged");
  _gameReconnect = s.GetOptionalFunction("_G.Reconnect");
  // The Quick channel group.
  _quickInitSuccess = s.GetOptionalFunction("_G.onInitSuccess");
  _quickLoginSuccess = s.GetOptionalFunction("_G.onLoginSuccess");
  _quickLoginFailed = s.GetOptionalFunction("_G.onLoginFailed");
  _quickSwitchAccountSuccess = s.GetOptionalFunction("_G.onSwitchAccountSuccess");
  _quickLogoutSuccess = s.GetOptionalFunction("_G.onLogoutSuccess");
  _quickPaySuccess = s.GetOptionalFunction("_G.onPaySuccess");
  _quickPayCancel = s.GetOptionalFunction("_G.onPayCancel");
  _quickPayFailed = s.GetOptionalFunction("_G.onPayFailed");
  // The xiao7 group.
  _xiao7LoginSuccess = s.GetOptionalFunction("_G.xiao7LoginSuccess");
  _xiao7LoginoutSuccess = s.GetOptionalFunction("_G.xiao7loginoutSuccess");
  // And the channel login.
  _LoginSuccess = s.GetOptionalFunction("_G.LoginSuccess");
}

void LuaCaller::StopUpdate() {
  _gameFixedUpdate.Reset();
  _gameUpdate.Reset();
  _gameLateUpdate.Reset();
}

void LuaCaller::CallGameSceneLoaded(engine::Scene* scene, engine::LoadSceneMode mode) {
  _gameOnSceneLoaded.TryCall(scene, mode);
}
