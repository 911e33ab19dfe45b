#include "engine/platform/PlatformSettings.h"

namespace engine {

const Setting& ChannelEmulationSetting() {
  static const Setting& s = Settings::Define(
      "channel_emulation", "off",
      "desktop device answers the channel SDK's login, logout, payment and exit (on/off)");
  return s;
}

const Setting& ChannelEmulationDelaySetting() {
  static const Setting& s = Settings::Define("java.emulation_delay_s", "0.5",
                                             "seconds an emulated channel SDK answer takes");
  return s;
}

const Setting& StatusBarHeightSetting() {
  // A desktop window has no status bar above it.
  static const Setting& s = Settings::Define(
      "java.status_bar_height", "0", "status bar height the desktop device reports, in pixels");
  return s;
}

const Setting& ObbPathSetting() {
  // Empty: no expansion file, as on a device that has not downloaded one.
  static const Setting& s = Settings::Define(
      "java.obb_path", "", "expansion file path the desktop device reports (empty: none)");
  return s;
}

void DefinePlatformSettings() {
  ChannelEmulationSetting();
  ChannelEmulationDelaySetting();
  StatusBarHeightSetting();
  ObbPathSetting();
}

}  // namespace engine
