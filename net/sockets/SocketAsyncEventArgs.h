// SocketAsyncEventArgs: one socket operation record. Receive records are pooled by their
// network and carry a slice only while one receive's bytes are read and cut (a slice lent by
// the process's receive slices); connect and accept records are made per attempt. A record has at
// most one operation outstanding, so its fields and its token are only ever touched by one thread
// at a time.
#pragma once

#include <asio/error_code.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>

#include "net/sockets/AsyncUserToken.h"
#include "net/sockets/Socket.h"

namespace Net::Sockets {

enum class SocketAsyncOperation : int32_t {
  None = 0,
  Accept = 1,
  Connect = 2,
  Receive = 5,
  Send = 7
};

class SocketAsyncEventArgs {
 public:
  SocketAsyncEventArgs() = default;
  SocketAsyncEventArgs(const SocketAsyncEventArgs&) = delete;
  SocketAsyncEventArgs& operator=(const SocketAsyncEventArgs&) = delete;

  // The slice a receive fills: at most Count() bytes at Buffer() + Offset().
  void SetBuffer(uint8_t* buffer, int offset, int count) {
    _buffer = buffer;
    _offset = offset;
    _count = count;
  }
  void SetBuffer(int offset, int count) {
    _offset = offset;
    _count = count;
  }
  uint8_t* Buffer() const { return _buffer; }
  int Offset() const { return _offset; }
  int Count() const { return _count; }

  std::shared_ptr<AsyncUserToken> UserToken;
  SocketAsyncOperation LastOperation = SocketAsyncOperation::None;
  asio::error_code SocketError;
  int BytesTransferred = 0;
  // Connect record: the socket being connected. Accept record: the accepted socket.
  SocketPtr AcceptSocket;
  asio::ip::tcp::endpoint RemoteEndPoint;

 private:
  uint8_t* _buffer = nullptr;
  int _offset = 0;
  int _count = 0;
};

using SocketAsyncEventArgsPtr = std::shared_ptr<SocketAsyncEventArgs>;

}  // namespace Net::Sockets
