/*
 * Defines the receive buffer settings on first use and gives out their values only after a range
 * check. The setting is read and checked again on each call, so a bad value raises in whichever
 * caller reads it.
 */
#include "net/NetSettings.h"

#include <climits>
#include <string>

#include "engine/core/Errors.h"

namespace Net {
namespace {

void Check(bool ok, const engine::Setting& s, int64_t value, const char* rule) {
  if (!ok) {
    throw engine::ArgumentError("setting " + s.Key() + " must be " + rule + ", got " +
                                std::to_string(value));
  }
}

}  // namespace

const engine::Setting& ReceiveBufferSizeSetting() {
  static const engine::Setting& s = engine::Settings::Define(
      "net.receive_buffer_size", "5242880", "initial receive accumulator of a connection, bytes");
  return s;
}

const engine::Setting& ReceiveBufferMaxSizeSetting() {
  static const engine::Setting& s = engine::Settings::Define(
      "net.receive_buffer_max_size", "10485760",
      "largest frame and largest buffered byte count of a connection, bytes");
  return s;
}

int ReceiveBufferSize() {
  const int64_t v = ReceiveBufferSizeSetting().Int();
  // The size is tested first: zero or less fails without reading the maximum, otherwise a bad
  // maximum raises its own error here. The defaults pass, as 5242880 <= 10485760.
  Check(v > 0 && v <= ReceiveBufferMaxSize(), ReceiveBufferSizeSetting(), v,
        "positive and at most net.receive_buffer_max_size");
  return static_cast<int>(v);
}

int ReceiveBufferMaxSize() {
  const int64_t v = ReceiveBufferMaxSizeSetting().Int();
  // The upper bound keeps the narrowing to int below from losing bits.
  Check(v > 0 && v <= INT_MAX, ReceiveBufferMaxSizeSetting(), v, "1..2147483647");
  return static_cast<int>(v);
}

void DefineNetSettings() {
  ReceiveBufferSizeSetting();
  ReceiveBufferMaxSizeSetting();
}

}  // namespace Net
