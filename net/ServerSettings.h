// ServerSettings: sizing and address of a listening network. The records are the
// connections plus spare ones (NumIO = numConnections + numIO); the address is the any
// address "0.0.0.0" with the given port.
#pragma once

#include <asio/ip/tcp.hpp>

namespace Net {

class ServerSettings {
 public:
  // A port outside 0..65535 raises engine::ArgumentOutOfRangeError.
  ServerSettings(int numConnections, int numIO, int bufferSize, int port, int backlog);

  const int NumConnections;  // most connections accepted at once
  const int NumIO;           // operation records: connections + spare
  const int BufferSize;
  const asio::ip::tcp::endpoint EndPoint;
  const int Backlog;
};

}  // namespace Net
