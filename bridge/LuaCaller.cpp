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
  // The engine group.
  _gameStart = s.GetFunction("_G.Start");
  _gameFixedUpdate = s.GetFunction("_G.FixedUpdate");
  _gameUpdate = s.GetFunction("_G.Update");
  _gameLateUpdate = s.GetFunction("_G.LateUpdate");
  _gameOnFocus = s.GetFunction("_G.OnApplicationFocus");
  _gameOnPause = s.GetFunction("_G.OnApplicationPause");
  _gameOnQuit = s.GetFunction("_G.OnApplicationQuit");
  _gameOnSceneLoaded = s.GetFunction("_G.OnSceneLoaded");
  _gameEscKeyCode = s.GetFunction("_G.EscKeyCode");
  _applePayResult = s.GetFunction("_G.ApplePayResult");
  // The network group.
  _gameSessionStateChanged = s.GetFunction("_G.OnSessionStateChanged");
  _gameReconnect = s.GetFunction("_G.Reconnect");
  // The Quick channel group.
  _quickInitSuccess = s.GetFunction("_G.onInitSuccess");
  _quickLoginSuccess = s.GetFunction("_G.onLoginSuccess");
  _quickLoginFailed = s.GetFunction("_G.onLoginFailed");
  _quickSwitchAccountSuccess = s.GetFunction("_G.onSwitchAccountSuccess");
  _quickLogoutSuccess = s.GetFunction("_G.onLogoutSuccess");
  _quickPaySuccess = s.GetFunction("_G.onPaySuccess");
  _quickPayCancel = s.GetFunction("_G.onPayCancel");
  _quickPayFailed = s.GetFunction("_G.onPayFailed");
  // The xiao7 group.
  _xiao7LoginSuccess = s.GetFunction("_G.xiao7LoginSuccess");
  _xiao7LoginoutSuccess = s.GetFunction("_G.xiao7loginoutSuccess");
  // And the channel login.
  _LoginSuccess = s.GetFunction("_G.LoginSuccess");
}

void LuaCaller::StopUpdate() {
  _gameFixedUpdate.Reset();
  _gameUpdate.Reset();
  _gameLateUpdate.Reset();
}

void LuaCaller::CallGameSceneLoaded(engine::Scene* scene, engine::LoadSceneMode mode) {
  _gameOnSceneLoaded.TryCall(scene, mode);
}
