/*
 * Defines the scramble byte setting and reads it as a checked byte.
 */
#include "resources/ResourcesSettings.h"

#include <string>

#include "engine/core/Errors.h"

namespace ResourceManagement {

const engine::Setting& CodeScrambleByteSetting() {
  // The static reference makes Define run once, at the first call.
  static const engine::Setting& s = engine::Settings::Define(
      "resources.code_scramble_byte", "165",
      "XOR byte of script-code bundles (0..255); the packager and the player must agree");
  return s;
}

uint8_t CodeScrambleByte() {
  const int64_t v = CodeScrambleByteSetting().Int();
  // Checked before the cast, which would turn 256 into 0 without any error.
  if (v < 0 || v > 255) {
    throw engine::ArgumentError("setting resources.code_scramble_byte must be 0..255, not " +
                                std::to_string(v));
  }
  return static_cast<uint8_t>(v);
}

void DefineResourcesSettings() {
  CodeScrambleByteSetting();
}

}  // namespace ResourceManagement
