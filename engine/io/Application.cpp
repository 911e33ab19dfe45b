/*
 * Keeps one game's package, persistent folder and run-time switches in a Config and offers them
 * through static functions. Configure validates and opens everything first, then stores the
 * package and folder under the mutex; the path getters go through ConfiguredPackage, which throws
 * until that has happened. The switches are independent atomics that work without Configure. The
 * platform is not stored: it is parsed from the setting at each request.
 */
#include "engine/io/Application.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/core/Text.h"
#include "engine/io/AppPackage.h"
#include "engine/io/IoSettings.h"

namespace engine {

namespace fs = std::filesystem;

namespace {

// One game's application: its package and folders, and the switches its loop reads.
struct Config {
  // Guards package and persistent only; the atomics below are read and written without it.
  std::mutex mutex;
  std::shared_ptr<AppPackage> package;
  std::string persistent;
  std::atomic<int> targetFrameRate{-1};
  std::atomic<bool> runInBackground{false};
  std::atomic<int> sleepTimeout{Application::kSystemSetting};
  std::atomic<bool> quit{false};
  std::atomic<int> quitCode{0};
  std::atomic<bool> focused{true};
};

// Asked for at each call and not cached, so the functions here act on the Config of the current
// game.
Config& Conf() {
  return GameSlot<Config>();
}

// ParseRuntimePlatform searches only this table, so a new enumerator needs an entry here as well
// as a case in RuntimePlatformName.
constexpr RuntimePlatform kAllPlatforms[] = {
    RuntimePlatform::OSXEditor,     RuntimePlatform::OSXPlayer,    RuntimePlatform::WindowsPlayer,
    RuntimePlatform::WindowsEditor, RuntimePlatform::IPhonePlayer, RuntimePlatform::Android,
    RuntimePlatform::LinuxPlayer,   RuntimePlatform::LinuxEditor,
};

// Throws on an unknown name, so Platform() and IsEditor() can throw too if the setting changes
// after Configure.
RuntimePlatform PlatformFromSetting() {
  const std::string value = PlatformSetting().Str();
  if (auto p = ParseRuntimePlatform(value)) return *p;
  throw ArgumentError("setting app.platform names no known platform: \"" + value + "\"");
}

// Returns its own shared_ptr, copied under the lock, so the caller's package stays alive even if
// another Configure replaces it meanwhile.
std::shared_ptr<AppPackage> ConfiguredPackage() {
  auto& c = Conf();
  std::lock_guard lock(c.mutex);
  if (!c.package) {
    throw InvalidOperationError("Application is not configured: call Application::Configure first");
  }
  return c.package;
}

}  // namespace

const char* RuntimePlatformName(RuntimePlatform platform) {
  switch (platform) {
    case RuntimePlatform::OSXEditor:
      return "OSXEditor";
    case RuntimePlatform::OSXPlayer:
      return "OSXPlayer";
    case RuntimePlatform::WindowsPlayer:
      return "WindowsPlayer";
    case RuntimePlatform::WindowsEditor:
      return "WindowsEditor";
    case RuntimePlatform::IPhonePlayer:
      return "IPhonePlayer";
    case RuntimePlatform::Android:
      return "Android";
    case RuntimePlatform::LinuxPlayer:
      return "LinuxPlayer";
    case RuntimePlatform::LinuxEditor:
      return "LinuxEditor";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "Android";
}

std::optional<RuntimePlatform> ParseRuntimePlatform(std::string_view name) {
  for (RuntimePlatform p : kAllPlatforms) {
    if (text::EqualsIgnoreCase(name, RuntimePlatformName(p))) return p;
  }
  return std::nullopt;
}

// Works on local variables until nothing more can fail, so a throw leaves the earlier package and
// folder in force. The package is opened before the folder is made, so a bad package path creates
// no folder.
void Application::Configure(const std::string& packagePath, const std::string& persistentPath) {
  PlatformFromSetting();  // refuse a bad --set before anything runs
  std::string error;
  auto package = AppPackage::Open(packagePath, &error);
  if (!package) throw IoError(error);
  if (persistentPath.empty()) throw IoError("persistent data path is empty");
  std::error_code ec;
  std::string persistent = fs::absolute(persistentPath, ec).lexically_normal().string();
  if (ec) persistent = persistentPath;
  while (persistent.size() > 1 && persistent.back() == '/') persistent.pop_back();
  // The return value is not used, since false also means that the folder already existed; ec tells
  // a real failure apart.
  fs::create_directories(persistent, ec);
  if (ec || !fs::is_directory(persistent)) {
    throw IoError("cannot create persistent data folder " + persistent +
                  (ec ? ": " + ec.message() : std::string()));
  }
  auto& c = Conf();
  std::lock_guard lock(c.mutex);
  c.package = std::move(package);
  c.persistent = std::move(persistent);
}

bool Application::IsConfigured() {
  auto& c = Conf();
  std::lock_guard lock(c.mutex);
  return c.package != nullptr;
}

// The first call is made only for its throw when unconfigured. It releases the mutex before
// returning, which matters because the mutex is not recursive and is locked again here.
std::string Application::PersistentDataPath() {
  ConfiguredPackage();
  auto& c = Conf();
  std::lock_guard lock(c.mutex);
  return c.persistent;
}

std::string Application::StreamingAssetsPath() {
  auto p = ConfiguredPackage();
  return p->IsZip() ? "jar:file://" + p->Path() + "!/assets" : p->Path() + "/assets";
}

std::string Application::DataPath() {
  // Path() returns a reference into the package, and the string is copied out while the temporary
  // shared_ptr still holds it.
  return ConfiguredPackage()->Path();
}

std::shared_ptr<AppPackage> Application::Package() {
  return ConfiguredPackage();
}

RuntimePlatform Application::Platform() {
  return PlatformFromSetting();
}

bool Application::IsEditor() {
  const RuntimePlatform p = Platform();
  return p == RuntimePlatform::OSXEditor || p == RuntimePlatform::WindowsEditor ||
         p == RuntimePlatform::LinuxEditor;
}

int Application::TargetFrameRate() {
  return Conf().targetFrameRate.load();
}
void Application::SetTargetFrameRate(int fps) {
  Conf().targetFrameRate.store(fps);
}
bool Application::RunInBackground() {
  return Conf().runInBackground.load();
}
void Application::SetRunInBackground(bool run) {
  Conf().runInBackground.store(run);
}
int Application::SleepTimeout() {
  return Conf().sleepTimeout.load();
}
void Application::SetSleepTimeout(int timeout) {
  Conf().sleepTimeout.store(timeout);
}

// The code is stored before the flag, so a thread that sees IsQuitRequested() return true also
// finds the code of that request. A second call replaces the code, and no function here clears the
// flag.
void Application::Quit(int exitCode) {
  Conf().quitCode.store(exitCode);
  Conf().quit.store(true);
}
bool Application::IsQuitRequested() {
  return Conf().quit.load();
}
int Application::QuitExitCode() {
  return Conf().quitCode.load();
}

bool Application::IsFocused() {
  return Conf().focused.load();
}
void Application::SetFocused(bool focused) {
  Conf().focused.store(focused);
}
}  // namespace engine
