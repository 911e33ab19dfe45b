/*
 * Registers the MyStream scramble key setting on first use and hands the same reference to later
 * callers.
 */
#include "util/UtilSettings.h"

namespace util {

const engine::Setting& MyStreamKeySetting() {
  static const engine::Setting& s = engine::Settings::Define(
      "util.mystream_key", "90", "scramble key (0-255) of MyStream files; must match the writer");
  return s;
}

void DefineUtilSettings() {
  MyStreamKeySetting();
}

}  // namespace util
