#pragma once

#include <cstdint>

// The socket connection's state as the scripts see it: the number passed to
// "_G.OnSessionStateChanged".
enum class GameSessionState : int32_t {
  DEFAULT = 0,  // no connection result yet
  CONNECTED = 1,
  CONNECT_FAILED = 2,
  DISCONNECT = 3,
};
