// Settings of the socket transport (see engine/core/Settings.h for the lazy definition
// pattern).
#pragma once

#include "engine/core/Settings.h"

namespace Net::Sockets {

// Time limit of one connection attempt, milliseconds (default 10000); it ends in
// ConnectFailed.
const engine::Setting& ConnectTimeoutSetting();
// The value, checked: 1 .. 2147483647, else engine::ArgumentError.
int ConnectTimeoutMs();

// Defines every setting of the socket transport, so that `keel run --help` lists them.
void DefineSocketSettings();

}  // namespace Net::Sockets
