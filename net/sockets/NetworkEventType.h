#pragma once

#include <cstdint>

namespace Net::Sockets {

// What happened on a socket; the values are the ones the scripts and logs know.
enum class NetworkEventType : int32_t {
  Unknown = 0,        // not used by any producer
  Accept = 1,         // a server socket accepted a connection
  Connect = 2,        // an outgoing connection was established
  ConnectFailed = 3,  // an outgoing connection attempt failed
  Disconnect = 4,     // the peer closed, the connection broke, or a send found it closed
  Receive = 5,        // one complete frame arrived
  Send = 6,           // bytes queued for the sending thread
  Close = 7,          // the receiving side closed its socket
};

const char* NetworkEventTypeName(NetworkEventType type);

}  // namespace Net::Sockets
