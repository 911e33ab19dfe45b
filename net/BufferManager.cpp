/*
 * Does the slab work behind the SetBuffer and FreeBuffer templates. InitBuffer maps the pages, and
 * NextOffset then chooses the offset SetBuffer turns into a slice, taking freed offsets before
 * cutting further into the slab.
 */
#include "net/BufferManager.h"

#include <sys/mman.h>

#include <cstring>
#include <new>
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
  if (_buffer) {
    // Again: the same slab, zeroed, so that slices already handed out stay valid.
    std::memset(_buffer.get(), 0, static_cast<size_t>(_numBytes));
  } else if (_numBytes > 0) {
    const auto bytes = static_cast<size_t>(_numBytes);
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap signals failure with MAP_FAILED, which is not null.
    if (pages == MAP_FAILED) throw std::bad_alloc();
    _buffer = std::unique_ptr<uint8_t, Unmap>(static_cast<uint8_t*>(pages), Unmap{bytes});
  }
  // Also set for a slab of 0 bytes, so that SetBuffer then answers false instead of throwing.
  _initialised = true;
}

// munmap needs the length, so the deleter carries it.
void BufferManager::Unmap::operator()(uint8_t* pages) const {
  munmap(pages, bytes);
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
  // With 10 bytes and slices of 4, offsets 0 and 4 are handed out; then 10 - 8 = 2 is too little,
  // and the last 2 bytes stay unused.
  if (_numBytes - _currentIndex < _bufferSize) return false;
  offset = _currentIndex;
  _currentIndex += _bufferSize;
  return true;
}

}  // namespace Net
