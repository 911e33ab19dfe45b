// ClientSettings: sizing and address of a client network (the socket client: 2 records of
// 8192 bytes; the HTTP client: 2 records of 10240 bytes and a 5000 ms time limit).
#pragma once

#include <asio/ip/tcp.hpp>
#include <string>

namespace Net {

class ClientSettings {
 public:
  // `ip` must be a numeric IPv4 or IPv6 address (no name is resolved), else
  // engine::ArgumentError("An invalid IP address was specified."); a port outside 0..65535
  // raises engine::ArgumentOutOfRangeError.
  ClientSettings(int numIO, int bufferSize, const std::string& ip, int port, int timeout);

  const int NumIO;       // operation records and slices
  const int BufferSize;  // bytes per slice
  const asio::ip::tcp::endpoint EndPoint;
  const int Timeout;  // milliseconds
};

// Shared by the settings records.
asio::ip::tcp::endpoint MakeEndPoint(const asio::ip::address& address, int port);

}  // namespace Net
