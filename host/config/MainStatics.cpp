/*
 * Holds the current game's identity and server values in one slot that is filled on first use from
 * the config settings and the identifier tables. Every accessor returns a reference into that
 * slot, which is how the setters in the header write through to later readers. Touching any one
 * field reads all the settings used here, so overrides have to be in place before the first
 * access.
 */
#include "host/config/MainStatics.h"
#include "engine/core/GameContext.h"

#include <memory>

#include "host/config/ConfigSettings.h"
#include "host/config/ConfigTables.h"

namespace {

struct Values {
  std::string config_gameVersion = config::ConfigValue(config::kGameVersionKey);
  std::string config_resVersison = config::ConfigValue(config::kResVersionKey);
  std::string quickProductCode = config::ConfigValue(config::kQuickProductCodeKey);
  std::string quickProductKey = config::ConfigValue(config::kQuickProductKeyKey);
  // The three identifiers are copies of table entries: replacing one at run time leaves the table
  // with its build value.
  std::string _platform_channel = Config_Platform::publisherPlatform();
  std::string _channel = Config_Channel::selfChannel();
  std::string _subChannel = Config_subChannel::publisherAndroid();
  std::string tapDB_appId = config::ConfigValue(config::kTapDbAppIdKey);
  std::string appid = config::ConfigValue(config::kAppIdKey);
  std::string _bundleId = config::ConfigValue(config::kBundleIdKey);
  std::string mineIp;
  // Type 2 with empty addresses is the state before anything has been looked up, and it does not
  // come from a setting.
  int32_t serverType = 2;
  std::string serverIP;
};

// The slot belongs to the current game, so a reference taken from it should not be kept for use in
// another game.
Values& Get() {
  return engine::GameSlot<Values>();
}

}  // namespace

std::string& MainStatics::config_gameVersion() {
  return Get().config_gameVersion;
}
std::string& MainStatics::config_resVersison() {
  return Get().config_resVersison;
}
std::string& MainStatics::quickProductCode() {
  return Get().quickProductCode;
}
std::string& MainStatics::quickProductKey() {
  return Get().quickProductKey;
}
std::string& MainStatics::_platform_channel() {
  return Get()._platform_channel;
}
std::string& MainStatics::_channel() {
  return Get()._channel;
}
std::string& MainStatics::_subChannel() {
  return Get()._subChannel;
}
std::string& MainStatics::tapDB_appId() {
  return Get().tapDB_appId;
}
std::string& MainStatics::appid() {
  return Get().appid;
}
std::string& MainStatics::_bundleId() {
  return Get()._bundleId;
}
std::string& MainStatics::mineIp() {
  return Get().mineIp;
}
int32_t& MainStatics::serverType() {
  return Get().serverType;
}
std::string& MainStatics::serverIP() {
  return Get().serverIP;
}
