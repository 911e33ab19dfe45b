// NetworkEventArgs: the record of one socket happening, carried from a completion thread to
// the main thread. Immutable once built, so that a queued record is shared without a lock.
//
// What each type carries:
//   Accept, Connect  token of the connection, its socket, no message
//   Receive          token, socket, the frame payload (length prefix removed)
//   Send             no token, the socket to send on (may be none), the bytes to send as given
//   ConnectFailed, Disconnect, Close   nothing
#pragma once

#include <memory>

#include "net/RawMessage.h"
#include "net/sockets/NetworkEventType.h"
#include "net/sockets/Socket.h"

namespace Net::Sockets {

class AsyncUserToken;

class NetworkEventArgs {
 public:
  // Takes Socket from the token (none without a token).
  NetworkEventArgs(NetworkEventType type, std::shared_ptr<AsyncUserToken> userToken,
                   std::shared_ptr<const RawMessage> message);
  // A Send record.
  NetworkEventArgs(SocketPtr socket, std::shared_ptr<const RawMessage> message);
  // Every field given.
  NetworkEventArgs(NetworkEventType type, std::shared_ptr<AsyncUserToken> userToken,
                   SocketPtr socket, std::shared_ptr<const RawMessage> message);

  const std::shared_ptr<AsyncUserToken> UserToken;
  const SocketPtr Socket;
  const NetworkEventType Type;
  const std::shared_ptr<const RawMessage> Message;
};

}  // namespace Net::Sockets
