// Settings of the platform stand-ins: what the desktop device answers, and whether it plays
// the channel SDK for a desktop run.
#pragma once

#include "engine/core/Settings.h"

namespace engine {

// "channel_emulation" (off): the desktop device answers the channel SDK's login, logout,
// payment and exit requests the way the SDK would, by messages to "SDKControl".
const Setting& ChannelEmulationSetting();
// "java.emulation_delay_s" (0.5): how long an emulated answer takes, in seconds.
const Setting& ChannelEmulationDelaySetting();
// "java.status_bar_height" (0): what the activity's getStatusBarHeight answers, in pixels.
const Setting& StatusBarHeightSetting();
// "java.obb_path" (empty): what the activity's GetObbPath answers.
const Setting& ObbPathSetting();

// Defines every platform setting, so that `keel run --help` lists them before anything runs.
void DefinePlatformSettings();

}  // namespace engine
