/*
 * The connect timeout is defined on first use and its range is checked at each read, so an
 * out-of-range value throws from ConnectTimeoutMs, not from DefineSocketSettings.
 */
#include "net/sockets/SocketSettings.h"

#include <climits>
#include <string>

#include "engine/core/Errors.h"

namespace Net::Sockets {

const engine::Setting& ConnectTimeoutSetting() {
  static const engine::Setting& s = engine::Settings::Define(
      "net.connect_timeout_ms", "10000", "time limit of a game server connection attempt, ms");
  return s;
}

int ConnectTimeoutMs() {
  const int64_t v = ConnectTimeoutSetting().Int();
  // Checked while still 64 bits wide: 2147483648 is refused here instead of being narrowed by the
  // cast.
  if (v < 1 || v > INT_MAX) {
    throw engine::ArgumentError("setting net.connect_timeout_ms must be 1..2147483647, got " +
                                std::to_string(v));
  }
  return static_cast<int>(v);
}

void DefineSocketSettings() {
  ConnectTimeoutSetting();
}

}  // namespace Net::Sockets
