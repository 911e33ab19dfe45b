/*
 * Lends slab slices to receive records through Lease, whose constructor takes a slice and whose
 * destructor gives it back. For finds or creates the instance of a slice size under one
 * process-wide lock; from then on each instance guards its slab and lent count with its own.
 */
#include "net/sockets/detail/ReceiveSlices.h"

#include <algorithm>
#include <climits>
#include <map>
#include <string>

#include "engine/core/Errors.h"

namespace Net::Sockets::detail {
namespace {

int SlabBytes(int sliceSize) {
  if (sliceSize <= 0) {
    throw engine::ArgumentOutOfRangeError("receive slice size must be positive, got " +
                                          std::to_string(sliceSize));
  }
  // Whole slices only, and never more bytes than an int holds: 8192 gives 64 slices, 524288 bytes,
  // while 1073741824 gives INT_MAX / sliceSize = 1 slice.
  return std::min(ReceiveSlices::kSlabSlices, INT_MAX / sliceSize) * sliceSize;
}

}  // namespace

ReceiveSlices& ReceiveSlices::For(int sliceSize) {
  // Never destroyed: networks that outlive static destruction still give their slices back.
  static auto* const guard = new std::mutex;
  static auto* const all = new std::map<int, std::unique_ptr<ReceiveSlices>>;
  std::lock_guard lock(*guard);
  std::unique_ptr<ReceiveSlices>& slices = (*all)[sliceSize];
  if (!slices) slices.reset(new ReceiveSlices(sliceSize));
  return *slices;
}

ReceiveSlices::ReceiveSlices(int sliceSize)
    : _sliceSize(sliceSize), _slab(SlabBytes(sliceSize), sliceSize) {
  _slab.InitBuffer();
}

int ReceiveSlices::Lent() const {
  std::lock_guard lock(_lock);
  return _lent;
}

ReceiveSlices::Lease::Lease(ReceiveSlices& slices, SocketAsyncEventArgs& record)
    : _slices(slices), _record(record) {
  {
    std::lock_guard lock(slices._lock);
    if (slices._slab.SetBuffer(record)) {
      ++slices._lent;
      return;
    }
  }
  _own = std::make_unique<uint8_t[]>(static_cast<size_t>(slices._sliceSize));
  record.SetBuffer(_own.get(), 0, slices._sliceSize);
}

ReceiveSlices::Lease::~Lease() {
  // A set _own means the slab lent nothing and _lent was not raised, so neither may be touched
  // here.
  if (_own) {
    _record.SetBuffer(nullptr, 0, 0);
    return;
  }
  std::lock_guard lock(_slices._lock);
  _slices._slab.FreeBuffer(_record);
  --_slices._lent;
}

}  // namespace Net::Sockets::detail
