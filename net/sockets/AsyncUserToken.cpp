/*
 * Reads both size limits once, at construction; they are const, so Reset leaves them alone.
 */
#include "net/sockets/AsyncUserToken.h"

#include <climits>

#include "net/NetSettings.h"

namespace Net::Sockets {

AsyncUserToken::AsyncUserToken()
    : RECEIVE_BUFFER_SIZE(ReceiveBufferSize()),
      RECEIVE_BUFFER_MAX_SIZE(ReceiveBufferMaxSize()),
      _activeDateTime(DateTime::min()),
      _receiveBuffer(0) {}

void AsyncUserToken::Reset() {
  _framingError = FramingError::None;
  _refusedLength = 0;
  _socket.reset();
  _activeDateTime = DateTime::max();
  // INT_MAX covers whatever number of bytes is still buffered.
  _receiveBuffer.Clear(INT_MAX);
}

}  // namespace Net::Sockets
