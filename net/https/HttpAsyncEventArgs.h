// HttpAsyncEventArgs: the pooled operation record of one HTTP post. It carries the request in
// flight, the stage it is in, and the keep-session flag; the records of a network keep their
// slice of the network's slab for life (see BufferManager).
#pragma once

#include <cstdint>
#include <memory>

namespace engine {
class WebRequest;
}

namespace Net {

enum class HttpAsyncOperation : int32_t { None = 0, Send = 1, Receive = 2 };

class HttpAsyncEventArgs {
 public:
  HttpAsyncEventArgs() = default;
  HttpAsyncEventArgs(const HttpAsyncEventArgs&) = delete;
  HttpAsyncEventArgs& operator=(const HttpAsyncEventArgs&) = delete;

  const std::shared_ptr<engine::WebRequest>& Request() const { return _request; }
  void SetRequest(std::shared_ptr<engine::WebRequest> request) { _request = std::move(request); }

  int BytesTransferred() const { return _bytesTransferred; }
  void SetBytesTransferred(int n) { _bytesTransferred = n; }
  uint8_t* Buffer() const { return _buffer; }
  int Offset() const { return _offset; }
  int Count() const { return _count; }
  HttpAsyncOperation LastOperation() const { return _lastOperation; }
  void SetLastOperation(HttpAsyncOperation op) { _lastOperation = op; }
  bool IsRefreshCookie() const { return _isRefreshCookie; }
  void SetIsRefreshCookie(bool on) { _isRefreshCookie = on; }

  void SetBuffer(uint8_t* buffer, int offset, int count) {
    _buffer = buffer;
    _offset = offset;
    _count = count;
  }
  // Keeps the current buffer: Reset(), then the buffer back with this offset and count. A
  // record without a buffer raises engine::InvalidOperationError("HttpAsyncEventArgs's buffer
  // cannot be null.").
  void SetBuffer(int offset, int count);
  // Clears every field, the request included: its reply lives in it, and an idle record in
  // the pool must not hold on to a reply body.
  void Reset();

 private:
  std::shared_ptr<engine::WebRequest> _request;
  int _bytesTransferred = 0;
  uint8_t* _buffer = nullptr;
  int _offset = 0;
  int _count = 0;
  HttpAsyncOperation _lastOperation = HttpAsyncOperation::None;
  bool _isRefreshCookie = false;
};

}  // namespace Net
