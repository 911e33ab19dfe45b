#include "app/Settings.h"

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

void DefineAllSettings() {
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

void ValidateAllSettings() {
  Net::ReceiveBufferSize();
  Net::ReceiveBufferMaxSize();
  config::ValidateConfigSettings();
  hotfix::ValidateHotFixSettings();
}

}  // namespace keel::app
