// NetworkEventArgs: the record of one socket happening, carried from a completion thread to
// the main thread. Immutable once built, so that a queued record is shared without a lock.
//
// What each type carries:
//   Accept, Connect  token of the connection, its socket, no message
//   Receive          token, socket, the frame payload (length prefix removed)
//   Send             no token, the socket to send on (may be none), the bytes to send as given
//   ConnectFailed, Disconnect, Close   nothing
//
// A payload is read through Payload(). A record built with a message owns it (Message), and
// holds it as long as anyone holds the record. A frame that the node's Update hands to its
// handlers instead is a view into the bytes of the receive that brought it: no allocation
// and no copy per frame, but the view, and the record it comes in, are valid only during the
// handler's call. A handler that keeps a payload copies it (the session does).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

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
  // The owned payload; none for a frame handed out as a view.
  const std::shared_ptr<const RawMessage> Message;

  // The payload bytes: Message's, or the view of a frame being handed out.
  std::span<const uint8_t> Payload() const {
    return Message ? std::span<const uint8_t>(Message->Data) : _view;
  }

 private:
  friend class MessageProcessor;
  // Set by the processor for each frame of a run it hands out in one record.
  std::span<const uint8_t> _view;
};

}  // namespace Net::Sockets
