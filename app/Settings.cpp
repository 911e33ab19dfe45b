#include "app/Settings.h"

#include "engine/framebuffer/FrameBuffer.h"
#include "engine/io/IoSettings.h"
#include "engine/platform/PlatformSettings.h"
#include "host/config/ConfigSettings.h"
#include "lua/Looper.h"
#include "net/NetSettings.h"
#include "util/UtilSettings.h"

namespace keel::app {

void DefineAllSettings() {
  engine::DefineIoSettings();
  engine::DefinePlatformSettings();
  engine::DefineFrameBufferSettings();
  util::DefineUtilSettings();
  lua::DefineLuaSettings();
  Net::DefineNetSettings();
  config::DefineConfigSettings();
}

void ValidateAllSettings() {
  Net::ReceiveBufferSize();
  Net::ReceiveBufferMaxSize();
  config::ValidateConfigSettings();
}

}  // namespace keel::app
