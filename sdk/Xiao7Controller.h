// The channel login bridge: relays the scripts' login, logout, exit, payment and role-change
// requests to the Android activity by Java method name, and the channel SDK's callbacks
// (messages from the Java side to this component's scene object, "SDKControl" in the first
// scene) on to the scripts through LuaCaller. It keeps no state of the login: the scripts
// own the flow.
//
// At start it takes the current activity from the engine's player class and reports the
// activity's status bar height to the provider, through the sink the host installs (the
// provider lives above this library). Requests made before any controller has started find
// no activity and fail with an error to the calling script. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/platform/Java.h"
#include "engine/scene/Component.h"

class Xiao7Controller : public engine::Component {
  KEEL_OBJECT(Xiao7Controller, engine::Component)

 public:
  // The activity every request goes to; set at start and kept for the game's lifetime.
  static engine::java::JavaObject& curActivityObj();

  // Where the status bar height goes (the provider's GetStatusBarHeight). Without a sink the
  // height is dropped with a warning.
  using StatusBarHeightSink = std::function<void(int32_t)>;
  static void SetStatusBarHeightSink(StatusBarHeightSink sink);

  void Start() override;

  // Requests: each logs its line, then calls its Java method. Java errors come back as
  // engine::java::JavaException.
  void ToLogin();
  void ToLoginout();
  void ToExitGame();
  void ToPayment(const std::string& customorderid, const std::string& url, const std::string& sum,
                 const std::string& Desc, const std::string& ext);
  void RoleChange(const std::string& str);

  // Callbacks of the Java side.
  void OnLoginSuccess(const std::string& tokenKey);
  void OnXiao7LoginFailed(const std::string& s);
  void OnXiao7LoginCancell(const std::string& s);
  void OnXiao7Loginout();
  void OnXiao7ExitSuccess();

 private:
  static const engine::java::JavaObject& Activity();
};
