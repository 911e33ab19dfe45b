/*
 * Looks up both the on/off switch and the SDK at every call and keeps neither, so a newly
 * installed sink takes effect at the next operation. With analytics off, a method returns before
 * it touches the SDK.
 */
#include "sdk/TapDBMgr.h"

#include "engine/core/GameContext.h"
#include "engine/platform/Analytics.h"
#include "host/config/MainStatics.h"

namespace {
engine::analytics::Sdk& Sdk() {
  return engine::analytics::Current();
}
}  // namespace

TapDBMgr& TapDBMgr::Instance() {
  return engine::GameSlot<TapDBMgr>();
}

// The provider's TapDBAppId, Channel and GameVersion read through to these same values.
bool TapDBMgr::Enabled() {
  return MainStatics::AnalyticsOn();
}

void TapDBMgr::OnStart() {
  if (!Enabled()) return;
  Sdk().OnStart(MainStatics::TapDBAppId(), MainStatics::Channel(), MainStatics::GameVersion(),
                true);
}

void TapDBMgr::SetUser(const std::string& userId, int32_t userType, int32_t userSex,
                       int32_t userAge, const std::string& userName) {
  if (!Enabled()) return;
  // Plain casts without a range check: a script's 5 or -3 arrives as 5 or -3.
  Sdk().SetUser(userId, static_cast<engine::analytics::UserType>(userType),
                static_cast<engine::analytics::UserSex>(userSex), userAge, userName);
}

void TapDBMgr::SetLevel(int32_t level) {
  if (Enabled()) Sdk().SetLevel(level);
}

void TapDBMgr::SetServer(const std::string& server) {
  if (Enabled()) Sdk().SetServer(server);
}

void TapDBMgr::OnResume() {
  if (Enabled()) Sdk().OnResume();
}

void TapDBMgr::OnStop() {
  if (Enabled()) Sdk().OnStop();
}

void TapDBMgr::SetHost(const std::string& host) {
  if (Enabled()) Sdk().SetHost(host);
}

void TapDBMgr::SetCustomEventHost(const std::string& host) {
  if (Enabled()) Sdk().SetCustomEventHost(host);
}

// The pointer may be good only during this call, since the Lua export passes the address of a
// local; whoever receives it must copy what it keeps.
void TapDBMgr::OnEvent(const std::string& eventCode, const nlohmann::json* properties) {
  if (Enabled()) Sdk().OnEvent(eventCode, properties);
}
