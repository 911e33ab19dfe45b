// The application facade: where the package and the persistent data live, which platform the
// run reports, and the run-time switches the player loop and the host read (target frame
// rate, running in background, screen sleep, the quit request, focus).
//
// Configure() must run before the paths or the package are asked for (the `keel` executable
// and test fixtures do it). All of it belongs to the current game (engine/core/GameContext.h):
// a new game starts unconfigured with the default switches. The switches are plain values that
// the game's threads may read; the player loop reads TargetFrameRate() and IsQuitRequested()
// every frame.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

class AppPackage;

enum class RuntimePlatform {
  OSXEditor,
  OSXPlayer,
  WindowsPlayer,
  WindowsEditor,
  IPhonePlayer,
  Android,
  LinuxPlayer,
  LinuxEditor,
};

// "Android", "IPhonePlayer", ...
const char* RuntimePlatformName(RuntimePlatform platform);
// Reads a platform name (letter case ignored); nullopt for an unknown one.
std::optional<RuntimePlatform> ParseRuntimePlatform(std::string_view name);

class Application {
 public:
  // Sleep timeouts: the screen never dims, or follows the device's own setting (the default).
  static constexpr int kNeverSleep = -1;
  static constexpr int kSystemSetting = -2;

  // Opens the application package (a folder or a zip file) and creates the persistent folder
  // with its parents. Raises engine::IoError naming the path when the package cannot be
  // opened or the folder cannot be made, and engine::ArgumentError when the setting
  // app.platform names no known platform. May be called again (tests) to switch packages.
  static void Configure(const std::string& packagePath, const std::string& persistentPath);
  static bool IsConfigured();

  // The writable per-user folder (absolute, no trailing '/'). The paths and the package raise
  // engine::InvalidOperationError before Configure().
  static std::string PersistentDataPath();
  // The packaged assets as an address a web request can read: PKG + "/assets" for a folder
  // package, "jar:file://" + PKG + "!/assets" for a zip package, as on the phone.
  static std::string StreamingAssetsPath();
  // The package itself (the installed package file on the phone).
  static std::string DataPath();
  static std::shared_ptr<AppPackage> Package();

  // What the setting app.platform says (Android unless overridden).
  static RuntimePlatform Platform();
  // True for the editor platforms.
  static bool IsEditor();

  // Frames per second the player paces to; -1 (the default) or any value <= 0 means as fast
  // as possible.
  static int TargetFrameRate();
  static void SetTargetFrameRate(int fps);
  static bool RunInBackground();
  static void SetRunInBackground(bool run);
  static int SleepTimeout();
  static void SetSleepTimeout(int timeout);

  // Asks the player loop to stop after the current frame.
  static void Quit(int exitCode = 0);
  static bool IsQuitRequested();
  static int QuitExitCode();

  // Whether the application has the input focus; the player sets it when the platform reports
  // a change, before it raises the focus event.
  static bool IsFocused();
  static void SetFocused(bool focused);
};

}  // namespace engine
