/*
 * Builds the immutable event records and gives their types printable names. The three constructors
 * differ in where the socket comes from: the token, the caller alone, or the caller beside a
 * token.
 */
#include "net/sockets/NetworkEventArgs.h"

#include "net/sockets/AsyncUserToken.h"

namespace Net::Sockets {

// With no default case, a number cast from outside the enum leaves the switch and also gives
// "Unknown".
const char* NetworkEventTypeName(NetworkEventType type) {
  switch (type) {
    case NetworkEventType::Unknown:
      return "Unknown";
    case NetworkEventType::Accept:
      return "Accept";
    case NetworkEventType::Connect:
      return "Connect";
    case NetworkEventType::ConnectFailed:
      return "ConnectFailed";
    case NetworkEventType::Disconnect:
      return "Disconnect";
    case NetworkEventType::Receive:
      return "Receive";
    case NetworkEventType::Send:
      return "Send";
    case NetworkEventType::Close:
      return "Close";
  }
  return "Unknown";
}

// The token is copied, not moved: Socket is initialised after UserToken and still reads the
// parameter, which a move would have emptied.
NetworkEventArgs::NetworkEventArgs(NetworkEventType type, std::shared_ptr<AsyncUserToken> userToken,
                                   std::shared_ptr<const RawMessage> message)
    : UserToken(userToken),
      Socket(userToken ? userToken->Socket() : nullptr),
      Type(type),
      Message(std::move(message)) {}

NetworkEventArgs::NetworkEventArgs(SocketPtr socket, std::shared_ptr<const RawMessage> message)
    : UserToken(nullptr),
      Socket(std::move(socket)),
      Type(NetworkEventType::Send),
      Message(std::move(message)) {}

// The given socket is stored without comparing it to the token's.
NetworkEventArgs::NetworkEventArgs(NetworkEventType type, std::shared_ptr<AsyncUserToken> userToken,
                                   SocketPtr socket, std::shared_ptr<const RawMessage> message)
    : UserToken(std::move(userToken)),
      Socket(std::move(socket)),
      Type(type),
      Message(std::move(message)) {}

}  // namespace Net::Sockets
