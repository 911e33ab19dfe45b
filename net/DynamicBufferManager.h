// DynamicBufferManager: a connection's receive accumulator. Valid bytes always start at
// index 0; received bytes are appended at the end and whole frames consumed from the front.
// The storage only grows, and growth allocates exactly what is needed (the accumulator is
// sized for the expected traffic up front, so growth is rare). No lock: only the
// completions of its own operation record touch it, one at a time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace Net {

class DynamicBufferManager {
 public:
  // A zero-filled storage of `totalBytes`; a negative size raises ArgumentOutOfRangeError.
  explicit DynamicBufferManager(int totalBytes);

  const std::vector<uint8_t>& Buffer() const { return _buffer; }
  std::vector<uint8_t>& Buffer() { return _buffer; }
  // Replaces the storage; DataBytes is cut to the new length if it was longer.
  void SetBuffer(std::vector<uint8_t> buffer);

  int DataBytes() const { return _dataBytes; }
  // 0..length of Buffer, else engine::ArgumentOutOfRangeError.
  void SetDataBytes(int dataBytes);

  // Free space after the valid bytes.
  int GetReserveBytes() const { return static_cast<int>(_buffer.size()) - _dataBytes; }

  // Appends `count` bytes of `src` from `srcOffset`. A range outside `src` or a total above
  // 2 GiB raises engine::ArgumentOutOfRangeError; a null pointer raises
  // engine::ArgumentNullError("src cannot be null.").
  void Copy(std::span<const uint8_t> src);
  void Copy(std::span<const uint8_t> src, int srcOffset, int count);
  void Copy(const uint8_t* src, int srcOffset, int count);

  // Removes `count` bytes from the front (all of them when count >= DataBytes; the bytes
  // themselves are not erased). A negative count raises engine::ArgumentOutOfRangeError.
  void Clear(int count);

 private:
  void Append(const uint8_t* bytes, int count);

  std::vector<uint8_t> _buffer;
  int _dataBytes = 0;
};

}  // namespace Net
