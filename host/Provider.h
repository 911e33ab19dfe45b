// The one place from which host code and scripts read the application's identity and
// environment: the script root, the frame-task runner, the platform, the channel identifiers,
// the versions, the device and server addresses and the status bar height.
//
// It holds two references of its own for the current game (set once by Main at start) and
// otherwise reads through to Main's static values, so every reader, host or script, sees the same
// live value: a script that writes Channel changes what Main::Channel() and the analytics bridge
// see. Main-thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace engine {
class Object;
class SceneObject;
}  // namespace engine

class Main;

class Provider {
 public:
  // Stores both references; Main calls it once at start.
  static void Provide(std::shared_ptr<engine::SceneObject> scriptRoot, Main* coroutineStarter);

  // Absent before Provide (and once the objects are gone).
  static Main* CoroutineStarter();
  static std::shared_ptr<engine::SceneObject> ScriptRoot();
  // Main's platform folder name: "Android" once the update's platform step has run.
  static std::optional<std::string> Platform();

  static std::string Channel();
  static void SetChannel(std::string channel);
  static std::string SubChannel();
  static std::string Platform_channel();
  static std::string AppId();
  static std::string BundleId();
  static std::string TapDBAppId();
  static std::string GameVersion();
  static std::string GameResVersion();
  static std::string IP();
  static int32_t GetServerType();
  static std::string GetServerIP();
  // Whether the device address contains the whitelist address (setting
  // config.whitelist_address); false while the address is unknown.
  static bool IsWhiteList();
  static int32_t GetStatusBarHeight() { return statusBarHeight(); }
  static void SetStatusBarHeight(int32_t height) { statusBarHeight() = height; }

  // The current game's height, as the channel side reported it.
  static int32_t& statusBarHeight();

 private:
  static std::weak_ptr<engine::SceneObject>& _scriptRoot();
  static std::weak_ptr<engine::Object>& _main();
};
