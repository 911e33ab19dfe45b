// The script host bridge: the one place where host events become calls of script globals.
//
// Init(ls) prepares a started state (the pb and cjson libraries, the per-frame looper on the
// script root, "Init.lua") and looks the globals up once; each Call* operation then does
// nothing when its handle is empty, and otherwise makes a protected call with its arguments in
// order and drops the results. A script error comes back to the caller as lua::Error: the
// bridge does not catch it (the player loop logs it and goes on), and its own state is
// unchanged by it. Handles of a disposed state count as empty, so nothing reaches a state
// between its disposal and the next Init. A global the scripts do not define is reported once
// per Init, at debug level (most games leave most of them out), except a missing "_G.Start",
// which is a warning. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/GameContext.h"
#include "lua/Function.h"

namespace engine {
class Scene;
class SceneObject;
enum class LoadSceneMode : int;
}  // namespace engine

namespace lua {
class Looper;
class State;
}  // namespace lua

class LuaCaller final {
 public:
  // The current game's bridge, made on first use. It belongs to the game's script part
  // (engine/core/GameContext.h): replacing the scripts replaces it, handles and all.
  // Inline: every frame's calls start here.
  static LuaCaller& Instance() {
    KEEL_ASSERT_MAIN_THREAD();
    return engine::ScriptSlot<LuaCaller>();
  }

  // Raises engine::ArgumentNullError("LuaState cannot be null.") for a null state, changing
  // nothing. A failing "Init.lua" throws lua::Error after the libraries and the looper are
  // set up and before any global is bound.
  void Init(lua::State* ls);
  // Empties the three per-frame handles until the next Init.
  void StopUpdate();

  void CallGameStart() { _gameStart.TryCall(); }
  void CallGameUpdate() { _gameUpdate.TryCall(); }
  void CallGameFixedUpdate() { _gameFixedUpdate.TryCall(); }
  void CallGameLateUpdate() { _gameLateUpdate.TryCall(); }
  void CallGameOnFocus(bool hasFocus) { _gameOnFocus.TryCall(hasFocus); }
  void CallGameOnPause(bool pauseStatus) { _gameOnPause.TryCall(pauseStatus); }
  void CallGameQuit() { _gameOnQuit.TryCall(); }
  // Out of line: pushing the scene needs the engine's scene types.
  void CallGameSceneLoaded(engine::Scene* scene, engine::LoadSceneMode mode);
  void CallESCKeyCode() { _gameEscKeyCode.TryCall(); }
  void CallGameSessionStateChanged(int state) { _gameSessionStateChanged.TryCall(state); }
  void CallGameReconnect() { _gameReconnect.TryCall(); }
  void CallQuickInitSuccess() { _quickInitSuccess.TryCall(); }
  void CallQuickLoginSuccess(const std::string& id, const std::string& username,
                             const std::string& token) {
    _quickLoginSuccess.TryCall(id, username, token);
  }
  void CallQuickLoginFailed(const std::string& str) { _quickLoginFailed.TryCall(str); }
  void CallQuickSwitchAccountSuccess(const std::string& str) {
    _quickSwitchAccountSuccess.TryCall(str);
  }
  void CallQuickLogoutSuccess() { _quickLogoutSuccess.TryCall(); }
  void CallQuickPaySuccess(const std::string& str) { _quickPaySuccess.TryCall(str); }
  void CallQuickPayCancel(const std::string& str) { _quickPayCancel.TryCall(str); }
  void CallQuickPayFailed(const std::string& str) { _quickPayFailed.TryCall(str); }
  // Bound to no global: does nothing.
  void CallQuickExitSuccess() {}
  void Callxiao7LoginSuccess(const std::string& token) { _xiao7LoginSuccess.TryCall(token); }
  void CallLoginSuccess(const std::string& token) { _LoginSuccess.TryCall(token); }
  void Callxiao7LoginoutSuccess() { _xiao7LoginoutSuccess.TryCall(); }
  void CallApplePayResult(const std::string& str) { _applePayResult.TryCall(str); }

  // Where Init finds the script root (the scene object that carries the looper). The host
  // points it at Provider's script root; without a source, or while it yields nothing, Init
  // sets up no looper and says so in the log.
  using ScriptRootSource = std::function<std::shared_ptr<engine::SceneObject>()>;
  static void SetScriptRootSource(ScriptRootSource source);

  // The script globals the host calls, in the order Init binds them: what each receives (in
  // the annotation form "name: type") and when it is called. Init binds from this list, and
  // the script API reference prints it, so the two cannot differ.
  struct EntryGlobal {
    const char* name;    // "_G.OnApplicationFocus"
    const char* params;  // "hasFocus: boolean"; empty for none
    const char* when;
    lua::Function LuaCaller::*handle;
  };
  static const std::vector<EntryGlobal>& EntryGlobals();

  lua::State* LuaState() const { return _luaState; }
  const std::shared_ptr<lua::Looper>& Looper() const { return _luaLooper; }

 private:
  friend class engine::ContextSlots;  // makes the one per script part
  LuaCaller() = default;
  void BindGlobals();

  lua::State* _luaState = nullptr;
  std::shared_ptr<lua::Looper> _luaLooper;
  lua::Function _gameStart;
  lua::Function _gameFixedUpdate;
  lua::Function _gameUpdate;
  lua::Function _gameLateUpdate;
  lua::Function _gameOnFocus;
  lua::Function _gameOnPause;
  lua::Function _gameOnQuit;
  lua::Function _gameOnSceneLoaded;
  lua::Function _gameEscKeyCode;
  lua::Function _gameSessionStateChanged;
  lua::Function _gameReconnect;
  lua::Function _quickInitSuccess;
  lua::Function _quickLoginSuccess;
  lua::Function _quickLoginFailed;
  lua::Function _quickSwitchAccountSuccess;
  lua::Function _quickLogoutSuccess;
  lua::Function _quickPaySuccess;
  lua::Function _quickPayCancel;
  lua::Function _quickPayFailed;
  lua::Function _xiao7LoginSuccess;
  lua::Function _LoginSuccess;
  lua::Function _xiao7LoginoutSuccess;
  lua::Function _applePayResult;
};
