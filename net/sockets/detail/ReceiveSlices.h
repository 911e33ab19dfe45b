// ReceiveSlices: the slices that socket receives read into, shared by every network of the
// process. A connection reads only once its socket has bytes waiting, and holds a slice only
// from that read until its bytes are cut into frames; so a slice is lent per receive rather
// than owned per connection, and a thousand idle connections hold no receive page between
// them. Only as many slices are ever touched as receives run at once: the most recently given
// back is lent first, so the same few pages serve every connection.
//
// One slab per slice size (BufferManager, whole pages mapped from the system), created on
// first use and kept for the life of the process: a network destroyed during the process's
// exit may still give a slice back. When more receives run at once than the slab has slices,
// the extra ones read into a slice of their own, freed when the receive ends.
#pragma once

#include <memory>
#include <mutex>

#include "net/BufferManager.h"
#include "net/sockets/SocketAsyncEventArgs.h"

namespace Net::Sockets::detail {

class ReceiveSlices {
 public:
  // The process's slices of `sliceSize` bytes (positive).
  static ReceiveSlices& For(int sliceSize);

  // A slice lent to `record` (its buffer, offset and count) for the life of the lease; the
  // record is left without one when the lease ends.
  class Lease {
   public:
    Lease(ReceiveSlices& slices, SocketAsyncEventArgs& record);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

   private:
    ReceiveSlices& _slices;
    SocketAsyncEventArgs& _record;
    std::unique_ptr<uint8_t[]> _own;  // when the slab had none free
  };

  int SliceSize() const { return _sliceSize; }
  // Slices of the slab lent right now (tests and diagnostics).
  int Lent() const;

  // Slices in one slab: receives that run at once beyond this read into slices of their own.
  static constexpr int kSlabSlices = 64;

 private:
  explicit ReceiveSlices(int sliceSize);

  const int _sliceSize;
  mutable std::mutex _lock;
  BufferManager _slab;  // under _lock
  int _lent = 0;        // under _lock
};

}  // namespace Net::Sockets::detail
