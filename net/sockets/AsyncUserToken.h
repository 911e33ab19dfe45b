// AsyncUserToken: the receive state attached to one socket operation record: the connection
// it serves, when that connection was last active, and the bytes received but not yet cut
// into frames. No lock: only its record's completions touch it, one at a time, and Reset
// runs after the connection has closed.
#pragma once

#include <chrono>
#include <cstdint>

#include "net/DynamicBufferManager.h"
#include "net/sockets/Socket.h"

namespace Net::Sockets {

// Why the frame cutter refused a connection's bytes.
enum class FramingError : int32_t {
  None = 0,
  NegativeLength = 1,  // a length prefix below 0
  FrameTooLarge = 2,   // a frame, length prefix included, above RECEIVE_BUFFER_MAX_SIZE
};

class AsyncUserToken {
 public:
  using DateTime = std::chrono::system_clock::time_point;

  // Reads both limits from the settings "net.receive_buffer_size" (5 MiB) and
  // "net.receive_buffer_max_size" (10 MiB). The accumulator starts empty and is reserved as
  // bytes arrive (see MessageProcessor), so an idle connection holds no receive memory.
  AsyncUserToken();

  // Size hint of the receive accumulator: it grows by doubling up to this, and past it only
  // by what the frame being assembled needs.
  const int RECEIVE_BUFFER_SIZE;
  // Largest frame, length prefix included, a connection accepts; the accumulator, which holds
  // only the frame being assembled, therefore never holds more.
  const int RECEIVE_BUFFER_MAX_SIZE;

  const SocketPtr& Socket() const { return _socket; }
  void SetSocket(SocketPtr socket) { _socket = std::move(socket); }

  // When the connection was accepted or last completed a receive.
  DateTime ActiveDateTime() const { return _activeDateTime; }
  void SetActiveDateTime(DateTime when) { _activeDateTime = when; }

  DynamicBufferManager& ReceiveBuffer() { return _receiveBuffer; }
  const DynamicBufferManager& ReceiveBuffer() const { return _receiveBuffer; }

  // The framing error that ended the connection, with the length prefix it was read from:
  // what the log line of that end says (never any payload byte).
  FramingError LastFramingError() const { return _framingError; }
  int32_t RefusedLength() const { return _refusedLength; }
  void SetFramingError(FramingError error, int32_t length) {
    _framingError = error;
    _refusedLength = length;
  }
  // No socket, the largest date, an empty accumulator that keeps its capacity, no framing
  // error.
  void Reset();

 private:
  SocketPtr _socket;
  DateTime _activeDateTime;  // the smallest date until a connection is served
  DynamicBufferManager _receiveBuffer;
  FramingError _framingError = FramingError::None;
  int32_t _refusedLength = 0;
};

}  // namespace Net::Sockets
