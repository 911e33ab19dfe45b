// The demo game server: accepts connections on one io_context and speaks frames of a signed
// 32-bit big-endian payload length and a demo::Envelope payload.
//
//   login    -> login_reply (ok and a session id, or not ok without a user name)
//   chat     -> chat_message to every logged-in connection, the sender included
//   ping     -> pong with the same sequence number
//   close_me -> the server closes the connection
//   anything else, or a payload that does not parse -> error, the connection stays
// A length below 0 or above 1 MiB closes the connection. Passwords are never logged.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>

namespace demo {
class Envelope;
}

namespace keel::demo_server {

class DemoServer {
 public:
  static constexpr int32_t kMaxFrame = 1 << 20;

  // Binds `address`:`port` (0 = any free port) and starts accepting. Throws asio's
  // std::system_error when it cannot bind.
  DemoServer(asio::io_context& io, const std::string& address, unsigned short port,
             std::ostream& log);
  ~DemoServer();

  unsigned short Port() const { return port_; }
  // Stops accepting and closes every connection.
  void Stop();

 private:
  class Connection;
  friend class Connection;

  void Accept();
  void Broadcast(const ::demo::Envelope& message);

  asio::ip::tcp::acceptor acceptor_;
  std::ostream& log_;
  unsigned short port_ = 0;
  uint32_t nextId_ = 1;
  std::set<std::shared_ptr<Connection>> connections_;
};

}  // namespace keel::demo_server
