// Main's static values: the identity of this build as the current game runs it (versions,
// channel identifiers, SDK ids) and what the server list told it (server type and address).
//
// Main (host/Main.h) inherits this struct, so Main::Channel() and Main::_subChannel() are
// the names the rest of the host uses. The values start as the build values (config settings
// read the first time any of them is used, after `keel run --set` has applied its overrides)
// and then belong to the game: the setters and the mutable field accessors change them for
// every later reader in that game, and another game has values of its own. Main-thread only,
// like everything that reads them.
//
// Each field is reached through an accessor of the field's own name returning a reference,
// so that `Main::serverIP() = address;` reads like the assignment it is.
#pragma once

#include <cstdint>
#include <string>

struct MainStatics {
  // Fields.
  static std::string& config_gameVersion();
  static std::string& config_resVersison();
  static std::string& quickProductCode();  // not read by the host
  static std::string& quickProductKey();   // not read by the host
  static std::string& _platform_channel();
  static std::string& _channel();     // the scripts may replace it
  static std::string& _subChannel();  // picks the content server folder (GlobalDefine)
  static std::string& tapDB_appId();  // "0" turns analytics off
  static std::string& appid();
  static std::string& _bundleId();
  static std::string& mineIp();    // empty until the device address is looked up
  static int32_t& serverType();    // 2 until the server list is read
  static std::string& serverIP();  // empty until read, and when the fetch fails

  // Properties.
  static std::string Channel() { return _channel(); }
  static void SetChannel(std::string value) { _channel() = std::move(value); }
  static std::string SubChannel() { return _subChannel(); }
  // Changes only what later readers of SubChannel see: GlobalDefine's addresses, once
  // derived, keep the sub-channel they were derived from.
  static void SetSubChannel(std::string value) { _subChannel() = std::move(value); }
  static std::string Platform_channel() { return _platform_channel(); }
  static void SetPlatform_channel(std::string value) { _platform_channel() = std::move(value); }
  static std::string AppId() { return appid(); }
  static std::string BundleId() { return _bundleId(); }
  static std::string TapDBAppId() { return tapDB_appId(); }
  // The build's analytics are on: its analytics app id is not "0".
  static bool AnalyticsOn() { return tapDB_appId() != "0"; }
  static void SetTapDBAppId(std::string value) { tapDB_appId() = std::move(value); }
  static std::string GameVersion() { return config_gameVersion(); }
  static void SetGameVersion(std::string value) { config_gameVersion() = std::move(value); }
  static std::string GameResVersion() { return config_resVersison(); }
  static void SetGameResVersion(std::string value) { config_resVersison() = std::move(value); }
  static std::string GetMineIP() { return mineIp(); }
  static int32_t GetServerType() { return serverType(); }
  static std::string GetServerIP() { return serverIP(); }
};
