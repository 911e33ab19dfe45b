#include "net/BufferManager.h"

#include <string>

#include "engine/core/Errors.h"

namespace Net {
namespace {

void CheckSliceSize(int bufferSize) {
  if (bufferSize <= 0) {
    throw engine::ArgumentOutOfRangeError("buffer slice size must be positive, got " +
                                          std::to_string(bufferSize));
  }
}

}  // namespace

BufferManager::BufferManager(int totalBytes, int bufferSize)
    : _bufferSize(bufferSize), _numBytes(totalBytes) {
  if (totalBytes < 0) {
    throw engine::ArgumentOutOfRangeError("slab size must not be negative, got " +
                                          std::to_string(totalBytes));
  }
  CheckSliceSize(bufferSize);
}

void BufferManager::InitBuffer() {
  _buffer.assign(static_cast<size_t>(_numBytes), 0);
  _initialised = true;
}

void BufferManager::SetBufferSize(int bufferSize) {
  CheckSliceSize(bufferSize);
  _bufferSize = bufferSize;
}

bool BufferManager::NextOffset(int& offset) {
  if (!_initialised) {
    throw engine::InvalidOperationError("BufferManager.InitBuffer must run before SetBuffer");
  }
  if (!_freeIndexPool.empty()) {
    offset = _freeIndexPool.back();
    _freeIndexPool.pop_back();
    return true;
  }
  if (_numBytes - _currentIndex < _bufferSize) return false;
  offset = _currentIndex;
  _currentIndex += _bufferSize;
  return true;
}

}  // namespace Net
