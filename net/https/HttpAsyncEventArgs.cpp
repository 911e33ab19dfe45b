/*
 * Blanks a record for reuse, either wholly or with its buffer kept.
 */
#include "net/https/HttpAsyncEventArgs.h"

#include "engine/core/Errors.h"
#include "engine/io/WebRequest.h"

namespace Net {

void HttpAsyncEventArgs::SetBuffer(int offset, int count) {
  // Reset() nulls _buffer, so the pointer is saved first; a record without one raises before
  // anything is cleared.
  uint8_t* buffer = _buffer;
  if (!buffer) throw engine::InvalidOperationError("HttpAsyncEventArgs's buffer cannot be null.");
  Reset();
  SetBuffer(buffer, offset, count);
}

void HttpAsyncEventArgs::Reset() {
  _request.reset();
  _bytesTransferred = 0;
  _buffer = nullptr;
  _offset = 0;
  _count = 0;
  _lastOperation = HttpAsyncOperation::None;
  _isRefreshCookie = false;
}

}  // namespace Net
