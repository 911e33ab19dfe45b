/*
 * Collects the settings of all subsystems behind a few calls made at startup. Definition comes
 * first, then the command line's overrides, then validation, and only then is the log level
 * applied. The two settings owned here are reached through accessors that define them on first
 * use.
 */
#include "app/Settings.h"

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine/framebuffer/FrameBuffer.h"
#include "engine/io/IoSettings.h"
#include "engine/platform/PlatformSettings.h"
#include "engine/window/Window.h"
#include "host/config/ConfigSettings.h"
#include "hotfix/HotFixSettings.h"
#include "lua/Looper.h"
#include "net/NetSettings.h"
#include "net/https/HttpSettings.h"
#include "net/sockets/SocketSettings.h"
#include "resources/ResourcesSettings.h"
#include "util/UtilSettings.h"

namespace keel::app {
namespace {

// The static runs Define once, on the first call, and later calls return the same setting.
// DefineAllSettings makes that first call early so that the key is known before overrides are
// applied.
const engine::Setting& LogLevelSetting() {
  static const engine::Setting& s = engine::Settings::Define(
      "log.level", "info",
      "lowest level of the engine log that is kept: debug, info, warning or error");
  return s;
}

const engine::Setting& DevReloadSetting() {
  static const engine::Setting& s = engine::Settings::Define(
      "dev.reload", "true", "keel dev: reload the game when a file of the source folder is saved");
  return s;
}

// Parses the text anew on each call, so an override made after the definition counts. A text that
// is no known level raises ArgumentError quoting it.
engine::LogLevel ReadLogLevel() {
  const std::string value = LogLevelSetting().Str();
  const auto level = engine::ParseLogLevel(value);
  if (!level) {
    throw engine::ArgumentError("setting log.level expects debug, info, warning or error, got \"" +
                                value + "\"");
  }
  return *level;
}

}  // namespace

void DefineAllSettings() {
  LogLevelSetting();
  DevReloadSetting();
  engine::DefineIoSettings();
  engine::DefinePlatformSettings();
  engine::DefineFrameBufferSettings();
  engine::DefineWindowSettings();
  util::DefineUtilSettings();
  lua::DefineLuaSettings();
  Net::DefineNetSettings();
  Net::Sockets::DefineSocketSettings();
  Net::Https::DefineHttpSettings();
  config::DefineConfigSettings();
  hotfix::DefineHotFixSettings();
  ResourceManagement::DefineResourcesSettings();
}

// The values read here are dropped: the calls are made for the errors that reading a bad value
// raises. A setting whose reader can fail late belongs in this list.
void ValidateAllSettings() {
  ReadLogLevel();
  DevReloadSetting().Bool();
  Net::ReceiveBufferSize();
  Net::ReceiveBufferMaxSize();
  config::ValidateConfigSettings();
  hotfix::ValidateHotFixSettings();
}

// Reads the setting again, so without an earlier validation a bad level would raise here.
void ApplyLogLevel() {
  engine::Log::SetLevel(ReadLogLevel());
}

bool DevReloadEnabled() {
  return DevReloadSetting().Bool();
}

}  // namespace keel::app
