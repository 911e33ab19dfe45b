/*
 * Ties a running Lua state to the host: Init opens the native Lua modules, puts a looper on the
 * script root, runs the start script, and then looks up the global functions that the host calls.
 * One table drives the lookup, pairing each global's name with the field that holds its handle.
 * The root comes from a hook kept per game rather than per bridge, so it has to be set before Init
 * for the looper to be set up.
 */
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

// Returns a reference into the game's slot, so assigning through it replaces the stored hook.
LuaCaller::ScriptRootSource& RootSource() {
  return engine::GameSlot<RootSourceSlot>().source;
}

}  // namespace

// Init reads the hook only while it runs, so a new source takes effect at the next Init.
void LuaCaller::SetScriptRootSource(ScriptRootSource source) {
  RootSource() = std::move(source);
}

void LuaCaller::Init(lua::State* ls) {
  // Checked before any field changes, so a rejected state leaves the bridge as it was.
  if (!ls || ls->IsDisposed()) throw engine::ArgumentNullError("LuaState cannot be null.");
  _luaState = ls;
  lua_State* L = ls->L();

  // The open function leaves its module on the Lua stack; popping that one value keeps the stack
  // level.
  luaopen_pb(L);
  lua_pop(L, 1);
  lua::OpenCJson(L);

  // With no hook set the root is null, which takes the same path as a root that is no longer
  // alive.
  std::shared_ptr<engine::SceneObject> root = RootSource() ? RootSource()() : nullptr;
  if (engine::Alive(root)) {
    // A looper already on the root is reused, so a repeated Init on the same root does not add a
    // second one; it is only pointed at the new state.
    _luaLooper = root->GetComponent<lua::Looper>();
    if (!_luaLooper) _luaLooper = root->AddComponent<lua::Looper>();
    _luaLooper->SetState(ls);
  } else {
    // Drops a looper kept from an earlier Init. The start script still runs and the globals are
    // still bound.
    _luaLooper.reset();
    engine::Log::Warning("LuaCaller: no script root, the per-frame looper is not set up");
  }

  // Must come before BindGlobals, which can only find functions that the scripts have already
  // defined.
  ls->DoFile("Init.lua");
  BindGlobals();
}

// Built once and shared by every bridge: the handles are pointers to members, not to one object's
// fields. Binding uses just the name and the handle; the two strings between them describe the
// arguments and the moment of the call.
const std::vector<LuaCaller::EntryGlobal>& LuaCaller::EntryGlobals() {
  // Five groups, bound in this order: the engine, the network, the Quick channel, xiao7, and
  // the channel login.
  static const std::vector<EntryGlobal> globals = {
      {"_G.Start", "", "once the scripts have started, and again after each script restart",
       &LuaCaller::_gameStart},
      {"_G.FixedUpdate", "", "each fixed step (0.02 s of game time)", &LuaCaller::_gameFixedUpdate},
      {"_G.Update", "", "each frame", &LuaCaller::_gameUpdate},
      {"_G.LateUpdate", "", "each frame, after every update", &LuaCaller::_gameLateUpdate},
      {"_G.OnApplicationFocus", "hasFocus: boolean", "when the application gains or loses focus",
       &LuaCaller::_gameOnFocus},
      {"_G.OnApplicationPause", "pauseStatus: boolean",
       "when the application pauses (true) and resumes (false)", &LuaCaller::_gameOnPause},
      {"_G.OnApplicationQuit", "", "bound, but no host component calls it",
       &LuaCaller::_gameOnQuit},
      {"_G.OnSceneLoaded", "scene: Engine.Scene, mode: Engine.LoadSceneMode",
       "when a scene has loaded", &LuaCaller::_gameOnSceneLoaded},
      {"_G.EscKeyCode", "", "when Escape (the Android Back key) goes down",
       &LuaCaller::_gameEscKeyCode},
      {"_G.ApplePayResult", "result: string", "when an in-app purchase is provided",
       &LuaCaller::_applePayResult},
      {"_G.OnSessionStateChanged", "state: GameSessionState",
       "when the game session's connection state changes", &LuaCaller::_gameSessionStateChanged},
      {"_G.Reconnect", "", "bound, but no host component calls it", &LuaCaller::_gameReconnect},
      {"_G.onInitSuccess", "", "Quick channel: the SDK has started", &LuaCaller::_quickInitSuccess},
      {"_G.onLoginSuccess", "id: string, username: string, token: string",
       "Quick channel: a login succeeded", &LuaCaller::_quickLoginSuccess},
      {"_G.onLoginFailed", "message: string", "Quick channel: a login failed",
       &LuaCaller::_quickLoginFailed},
      {"_G.onSwitchAccountSuccess", "message: string", "Quick channel: the account was switched",
       &LuaCaller::_quickSwitchAccountSuccess},
      {"_G.onLogoutSuccess", "", "Quick channel: the player logged out",
       &LuaCaller::_quickLogoutSuccess},
      {"_G.onPaySuccess", "message: string", "Quick channel: a payment succeeded",
       &LuaCaller::_quickPaySuccess},
      {"_G.onPayCancel", "message: string", "Quick channel: a payment was cancelled",
       &LuaCaller::_quickPayCancel},
      {"_G.onPayFailed", "message: string", "Quick channel: a payment failed",
       &LuaCaller::_quickPayFailed},
      {"_G.xiao7LoginSuccess", "token: string", "xiao7 channel: a login succeeded",
       &LuaCaller::_xiao7LoginSuccess},
      {"_G.xiao7loginoutSuccess", "", "xiao7 channel: the player logged out",
       &LuaCaller::_xiao7LoginoutSuccess},
      {"_G.LoginSuccess", "token: string", "the channel login succeeded, with its token",
       &LuaCaller::_LoginSuccess},
  };
  return globals;
}

void LuaCaller::BindGlobals() {
  lua::State& s = *_luaState;
  // Every global but the entry is one a game may leave out: a miss is a debug line, while a
  // game without "_G.Start" never starts and is told so.
  for (const EntryGlobal& g : EntryGlobals()) {
    // The handle picks the field of this bridge to fill, so a new row in the table is bound with
    // no change here. For "_G.Update" this assigns _gameUpdate through the optional lookup.
    this->*g.handle =
        g.handle == &LuaCaller::_gameStart ? s.GetFunction(g.name) : s.GetOptionalFunction(g.name);
  }
}

// Releases only the three per-frame handles; the others, such as focus and scene loading, stay
// bound. BindGlobals fills these three again.
void LuaCaller::StopUpdate() {
  _gameFixedUpdate.Reset();
  _gameUpdate.Reset();
  _gameLateUpdate.Reset();
}

// The arguments go in the order that the "_G.OnSceneLoaded" row gives: scene, then mode.
void LuaCaller::CallGameSceneLoaded(engine::Scene* scene, engine::LoadSceneMode mode) {
  _gameOnSceneLoaded.TryCall(scene, mode);
}
