/*
 * Appends received bytes to a growing buffer and removes consumed ones from its front. The Copy
 * overloads check their source range and hand over to Append, the one place where the storage
 * grows; Clear shifts what remains back to index 0. Checks and allocation come before any change,
 * so a Copy or Clear that throws leaves the contents as they were.
 */
#include "net/DynamicBufferManager.h"

#include <cstring>
#include <string>

#include "engine/core/Errors.h"

namespace Net {
namespace {

[[noreturn]] void OutOfRange(const std::string& what) {
  throw engine::ArgumentOutOfRangeError(what);
}

}  // namespace

DynamicBufferManager::DynamicBufferManager(int totalBytes) {
  if (totalBytes < 0) OutOfRange("accumulator capacity must not be negative");
  _buffer.assign(static_cast<size_t>(totalBytes), 0);
}

void DynamicBufferManager::SetBuffer(std::vector<uint8_t> buffer) {
  _buffer = std::move(buffer);
  if (static_cast<size_t>(_dataBytes) > _buffer.size())
    _dataBytes = static_cast<int>(_buffer.size());
}

void DynamicBufferManager::SetDataBytes(int dataBytes) {
  if (dataBytes < 0 || static_cast<size_t>(dataBytes) > _buffer.size()) {
    OutOfRange("DataBytes must be within the buffer (0.." + std::to_string(_buffer.size()) +
               "), got " + std::to_string(dataBytes));
  }
  _dataBytes = dataBytes;
}

void DynamicBufferManager::Copy(std::span<const uint8_t> src) {
  if (src.size() > static_cast<size_t>(INT32_MAX)) OutOfRange("source larger than 2 GiB");
  Append(src.data(), static_cast<int>(src.size()));
}

void DynamicBufferManager::Copy(std::span<const uint8_t> src, int srcOffset, int count) {
  // Comparing count with what is left after the offset avoids an overflowing sum, and testing the
  // offset first keeps the subtraction from wrapping. With 10 source bytes, offset 8 and count 3,
  // 3 > 2 raises.
  if (srcOffset < 0 || count < 0 || static_cast<size_t>(srcOffset) > src.size() ||
      static_cast<size_t>(count) > src.size() - srcOffset) {
    OutOfRange("source range " + std::to_string(srcOffset) + "+" + std::to_string(count) +
               " is outside the " + std::to_string(src.size()) + " source bytes");
  }
  Append(src.data() + srcOffset, count);
}

// A bare pointer carries no length, so the caller must make sure that srcOffset + count bytes are
// readable.
void DynamicBufferManager::Copy(const uint8_t* src, int srcOffset, int count) {
  if (src == nullptr) throw engine::ArgumentNullError("src cannot be null.");
  if (srcOffset < 0 || count < 0) OutOfRange("source offset and count must not be negative");
  Append(src + srcOffset, count);
}

void DynamicBufferManager::Append(const uint8_t* bytes, int count) {
  if (count == 0) return;
  // Written as a subtraction because _dataBytes + count could overflow an int.
  if (count > INT32_MAX - _dataBytes) OutOfRange("the accumulator cannot hold more than 2 GiB");
  // With a storage of 8 bytes, 6 of them valid, appending 5 finds 2 free and allocates 11.
  if (GetReserveBytes() < count) {
    // Exactly what is needed: no rounding, no doubling. `bytes` may point into the old
    // storage, which stays alive until the swap.
    std::vector<uint8_t> grown(static_cast<size_t>(_dataBytes) + static_cast<size_t>(count));
    // An empty storage has no data pointer, which memcpy may not be given even for 0 bytes.
    if (_dataBytes > 0) std::memcpy(grown.data(), _buffer.data(), static_cast<size_t>(_dataBytes));
    std::memcpy(grown.data() + _dataBytes, bytes, static_cast<size_t>(count));
    _buffer.swap(grown);
  } else {
    std::memmove(_buffer.data() + _dataBytes, bytes, static_cast<size_t>(count));
  }
  _dataBytes += count;
}

void DynamicBufferManager::Clear(int count) {
  if (count < 0) OutOfRange("cannot clear a negative count: " + std::to_string(count));
  if (count >= _dataBytes) {
    _dataBytes = 0;
    return;
  }
  // The two ranges may overlap, which memmove allows. With 10 valid bytes, Clear(4) moves bytes 4
  // to 9 down to 0 to 5 and leaves 6.
  std::memmove(_buffer.data(), _buffer.data() + count, static_cast<size_t>(_dataBytes - count));
  _dataBytes -= count;
}

}  // namespace Net
