// Settings of the network layer (see engine/core/Settings.h for the lazy definition pattern).
#pragma once

#include "engine/core/Settings.h"

namespace Net {

// Initial capacity of a connection's receive accumulator, bytes (default 5 MiB).
const engine::Setting& ReceiveBufferSizeSetting();
// Largest frame, and largest accumulated byte count, a connection accepts (default 10 MiB).
const engine::Setting& ReceiveBufferMaxSizeSetting();

// The values, checked: 0 < size <= max size <= 2 GiB - 1, else engine::ArgumentError.
int ReceiveBufferSize();
int ReceiveBufferMaxSize();

// Defines every setting of the network layer, so that `keel run --help` lists them.
void DefineNetSettings();

}  // namespace Net
