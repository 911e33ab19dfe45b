// BufferManager: one contiguous slab carved into equal slices, so that all receive buffers of
// a network are one allocation made once (InitBuffer) and operation records keep their slice
// for life instead of allocating per operation. No lock: a slab is touched only while its
// network creates its records.
//
// The slab is whole pages of zeros mapped from the system rather than heap memory filled with
// zeros: a page takes memory only once a receive has written into it, so the slices of an
// idle connection, and the parts of a slice that its receives never reach, cost address space
// only.
//
// An operation record is any type with SetBuffer(uint8_t* buffer, int offset, int count),
// Buffer() and Offset(): the socket operation record and the HTTP one both qualify.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Net {

template <class R>
concept BufferRecord = requires(R& r, uint8_t* buffer, int offset, int count) {
  r.SetBuffer(buffer, offset, count);
  { r.Buffer() } -> std::convertible_to<const uint8_t*>;
  { r.Offset() } -> std::convertible_to<int>;
};

class BufferManager {
 public:
  // Records both sizes; allocates nothing. Negative sizes or a slice size of 0 raise
  // engine::ArgumentOutOfRangeError.
  BufferManager(int totalBytes, int bufferSize);

  // Allocates the zero-filled slab (again: zeroes it). Raises std::bad_alloc when the system
  // has no room for it.
  void InitBuffer();

  // Gives `record` a slice of BufferSize() bytes: the most recently freed one, else the next
  // never handed out. False when none is left; the record then keeps what it had. Raises
  // engine::InvalidOperationError before InitBuffer.
  template <BufferRecord R>
  bool SetBuffer(R& record) {
    int offset = 0;
    if (!NextOffset(offset)) return false;
    record.SetBuffer(_buffer.get(), offset, _bufferSize);
    return true;
  }

  // Takes the record's slice back and leaves it with (none, 0, 0). A record without a slice
  // of this slab is left alone, so freeing twice cannot hand one slice to two records.
  template <BufferRecord R>
  void FreeBuffer(R& record) {
    if (!Owns(record.Buffer())) return;
    _freeIndexPool.push_back(record.Offset());
    record.SetBuffer(nullptr, 0, 0);
  }

  int BufferSize() const { return _bufferSize; }
  void SetBufferSize(int bufferSize);

 private:
  bool NextOffset(int& offset);
  bool Owns(const uint8_t* buffer) const { return buffer != nullptr && buffer == _buffer.get(); }

  struct Unmap {
    size_t bytes;
    void operator()(uint8_t* pages) const;
  };

  int _bufferSize;
  int _numBytes;
  std::unique_ptr<uint8_t, Unmap> _buffer;
  std::vector<int> _freeIndexPool;  // back = most recently freed
  int _currentIndex = 0;
  bool _initialised = false;
};

}  // namespace Net
