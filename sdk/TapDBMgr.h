// The gate in front of the analytics SDK (engine/platform/Analytics.h). Every operation makes
// exactly one SDK call with its arguments in order, unless the build's analytics app id is the
// text "0", which turns analytics off; the id is read at every call, so a change of it is seen
// by the next one. The entry component starts the tracking at start-up and stops and resumes
// it around pauses itself; the scripts do the rest through the exported class. Main thread
// only.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

class TapDBMgr {
 public:
  // The current game's instance, made on first access. Scripts may also make their own (they
  // have no state: every instance gates and forwards the same way).
  static TapDBMgr& Instance();

  // Analytics are on: the app id is not "0".
  static bool Enabled();

  // Starts tracking with the app id, the channel and the game version, asking for permissions.
  void OnStart();
  // `userType`: 0 anonymous, 1 registered; `userSex`: 0 male, 1 female, 2 unknown. Other
  // values pass unchanged.
  void SetUser(const std::string& userId, int32_t userType, int32_t userSex, int32_t userAge,
               const std::string& userName);
  void SetLevel(int32_t level);
  void SetServer(const std::string& server);
  void OnResume();
  void OnStop();
  void SetHost(const std::string& host);
  void SetCustomEventHost(const std::string& host);
  // `properties`: an object with text keys, or null (forwarded as null).
  void OnEvent(const std::string& eventCode, const nlohmann::json* properties);
};
