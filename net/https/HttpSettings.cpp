/*
 * Defines the time and size limits of HTTP posts on first use and returns them as checked ints.
 */
#include "net/https/HttpSettings.h"

#include <climits>
#include <string>

#include "engine/core/Errors.h"

namespace Net::Https {
namespace {

int Checked(const engine::Setting& s) {
  const int64_t v = s.Int();
  // Zero is refused as well, so neither limit can be switched off that way.
  if (v < 1 || v > INT_MAX) {
    throw engine::ArgumentError("setting " + s.Key() + " must be 1..2147483647, got " +
                                std::to_string(v));
  }
  return static_cast<int>(v);
}

}  // namespace

const engine::Setting& HttpTimeoutSetting() {
  static const engine::Setting& s = engine::Settings::Define(
      "net.http_timeout_ms", "5000", "time limit of one game service post and its reply, ms");
  return s;
}

const engine::Setting& HttpMaxBodySetting() {
  static const engine::Setting& s = engine::Settings::Define(
      "net.http_max_body_bytes", "10485760", "largest game service reply delivered, bytes");
  return s;
}

// ClientNode reads this once, while it is constructed, so a later change reaches only nodes made
// afterwards.
int HttpTimeoutMs() {
  return Checked(HttpTimeoutSetting());
}

int HttpMaxBodyBytes() {
  return Checked(HttpMaxBodySetting());
}

// Calling the accessors is enough, since their static initialisers do the defining.
void DefineHttpSettings() {
  HttpTimeoutSetting();
  HttpMaxBodySetting();
}

}  // namespace Net::Https
