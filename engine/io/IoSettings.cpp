#include "engine/io/IoSettings.h"

namespace engine {

const Setting& PlatformSetting() {
  // The content (bundles, package lists, the update's platform folder) is built for Android,
  // and the host takes desktop shortcuts when it believes it runs in an editor or a Windows
  // build (it then skips the update entirely). Reporting Android by default makes a desktop
  // run walk the same road as the phone; other values exist to exercise those shortcuts.
  static const Setting& s = Settings::Define(
      "app.platform", "Android",
      "platform the application reports (Android, IPhonePlayer, LinuxPlayer, WindowsEditor, ...)");
  return s;
}

const Setting& WebDefaultTimeoutSetting() {
  static const Setting& s = Settings::Define(
      "web.default_timeout_s", "0.0",
      "time limit of a web request that sets none itself, in seconds (0 = no limit)");
  return s;
}

void DefineIoSettings() {
  PlatformSetting();
  WebDefaultTimeoutSetting();
}

}  // namespace engine
