// Settings of the HTTP transport (see engine/core/Settings.h for the lazy definition pattern).
#pragma once

#include <cstdint>

#include "engine/core/Settings.h"

namespace Net::Https {

// Time limit of one post, from the start of the request to the end of its reply,
// milliseconds (default 5000).
const engine::Setting& HttpTimeoutSetting();
// Largest reply body delivered, bytes (default 10 MiB); a larger one is refused.
const engine::Setting& HttpMaxBodySetting();

// The values, checked (1 .. 2147483647), else engine::ArgumentError.
int HttpTimeoutMs();
int HttpMaxBodyBytes();

// Defines every setting of the HTTP transport, so that `keel run --help` lists them.
void DefineHttpSettings();

}  // namespace Net::Https
