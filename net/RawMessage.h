// RawMessage: one message's bytes, set once at construction and never changed, so that a
// queued message can be shared between threads without a lock.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace Net {

class RawMessage {
 public:
  // Copies `count` bytes of `src` from `srcOffset` into a new array of exactly `count`
  // bytes. A range outside `src` raises engine::ArgumentOutOfRangeError.
  RawMessage(std::span<const uint8_t> src, int srcOffset, int count);
  // Adopts `src` itself, without copying.
  explicit RawMessage(std::vector<uint8_t>&& src) : Data(std::move(src)) {}

  const std::vector<uint8_t> Data;
};

}  // namespace Net
