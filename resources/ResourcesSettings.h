// Settings of resource management (see engine/core/Settings.h for the lazy definition pattern).
#pragma once

#include <cstdint>

#include "engine/core/Settings.h"

namespace ResourceManagement {

// The code-bundle scramble byte, 0..255: every byte of a script-code bundle is XOR-ed with it
// by the packager and again when the bundle is loaded. Both sides must use the same value.
const engine::Setting& CodeScrambleByteSetting();
// The setting's value; engine::ArgumentError when it is not a number from 0 to 255.
uint8_t CodeScrambleByte();

// Defines every setting of resource management, so that `keel run --help` lists them.
void DefineResourcesSettings();

}  // namespace ResourceManagement
