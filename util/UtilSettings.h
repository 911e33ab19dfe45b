// Settings of the utilities (see engine/core/Settings.h for the lazy definition pattern).
#pragma once

#include "engine/core/Settings.h"

namespace util {

// The one-byte scramble key of MyStream files, 0..255. Every build that must read files
// written by another needs the same value.
const engine::Setting& MyStreamKeySetting();

// Defines every setting of the utilities, so that `keel run --help` lists them.
void DefineUtilSettings();

}  // namespace util
