// Settings of the io layer (application facade and web requests).
#pragma once

#include "engine/core/Settings.h"

namespace engine {

// "app.platform": the platform the desktop run reports (see Application::Platform).
const Setting& PlatformSetting();
// "web.default_timeout_s": time limit of a web request that sets none itself; 0 = none.
const Setting& WebDefaultTimeoutSetting();

// Defines every io setting, so that `keel run --help` lists them before anything runs.
void DefineIoSettings();

}  // namespace engine
