/*
 * Start fetches the activity, and every request then reaches it through Activity(), which throws
 * while there is none. The activity and the height sink sit in one per-game slot shared by all
 * controllers, so a later Start replaces the activity for every one of them. Of the callbacks,
 * only login success and logout go on to the scripts; a failed or cancelled login ends in the log.
 */
#include "sdk/Xiao7Controller.h"

#include "bridge/LuaCaller.h"
#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/core/Log.h"

using engine::Log;
using engine::java::JavaClass;
using engine::java::JavaObject;

namespace {
// The game's channel side: the activity every request goes to and where the height goes.
struct ChannelState {
  JavaObject curActivityObj;
  Xiao7Controller::StatusBarHeightSink sink;
};

Xiao7Controller::StatusBarHeightSink& HeightSink() {
  return engine::GameSlot<ChannelState>().sink;
}
}  // namespace

JavaObject& Xiao7Controller::curActivityObj() {
  return engine::GameSlot<ChannelState>().curActivityObj;
}

// The height is reported only from Start, so a sink installed afterwards gets nothing until
// another controller starts.
void Xiao7Controller::SetStatusBarHeightSink(StatusBarHeightSink sink) {
  HeightSink() = std::move(sink);
}

void Xiao7Controller::Start() {
  curActivityObj() =
      JavaClass(engine::java::kPlayerClass).GetStatic<JavaObject>(engine::java::kCurrentActivity);
  // The activity is already stored here, so requests can still use it if this call throws; a null
  // one is caught by Activity().
  const int32_t height = Activity().Call<int32_t>("getStatusBarHeight");
  if (HeightSink()) {
    HeightSink()(height);
  } else {
    Log::Warning("Xiao7Controller: nowhere to report the status bar height " +
                 std::to_string(height));
  }
}

const JavaObject& Xiao7Controller::Activity() {
  if (curActivityObj().IsNull()) {
    throw engine::InvalidOperationError(
        "Xiao7Controller has no Android activity: no controller has started yet");
  }
  return curActivityObj();
}

void Xiao7Controller::ToLogin() {
  Log::Info(" @@@ login.........");
  Activity().Call("login");
}

void Xiao7Controller::ToLoginout() {
  Log::Info(" @@@ ToLoginOut7.........");
  Activity().Call("ToLoginOut7");
}

// Calls Android's own handler for the back key.
void Xiao7Controller::ToExitGame() {
  Log::Info(" @@@ onBackPressed.........");
  Activity().Call("onBackPressed");
}

// All five values travel as strings, sum included, and the Java method must take them in this
// order.
void Xiao7Controller::ToPayment(const std::string& customorderid, const std::string& url,
                                const std::string& sum, const std::string& Desc,
                                const std::string& ext) {
  Log::Info("$$$ pay");
  Activity().Call("pay", customorderid, url, sum, Desc, ext);
}

void Xiao7Controller::RoleChange(const std::string& str) {
  Log::Info("$$$ RoleChange");
  Activity().Call("RoleChange", str);
}

void Xiao7Controller::OnLoginSuccess(const std::string& tokenKey) {
  Log::Info(" ### login result         ");  // the token itself is a secret
  LuaCaller::Instance().CallLoginSuccess(tokenKey);
}

void Xiao7Controller::OnXiao7LoginFailed(const std::string& s) {
  Log::Info(" ###  OnXiao7LoginFailed        " + s);
}

void Xiao7Controller::OnXiao7LoginCancell(const std::string& s) {
  Log::Info(" ###  OnXiao7LoginCancell        " + s);
}

void Xiao7Controller::OnXiao7Loginout() {
  Log::Info(" ###  OnXiao7LoginoutSuccess");
  LuaCaller::Instance().Callxiao7LoginoutSuccess();
}

// Does nothing, but the message registration and the Lua exports both name it, so removing it
// means changing them too.
void Xiao7Controller::OnXiao7ExitSuccess() {}
