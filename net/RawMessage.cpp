/*
 * Copies a checked range of a source span into a message's own bytes.
 */
#include "net/RawMessage.h"

#include <string>

#include "engine/core/Errors.h"

namespace Net {
namespace {

std::vector<uint8_t> Slice(std::span<const uint8_t> src, int srcOffset, int count) {
  // The signs and the offset are tested before the subtraction, which therefore cannot wrap. With
  // 10 source bytes and offset 8, a count of 3 exceeds the 2 left and raises.
  if (srcOffset < 0 || count < 0 || static_cast<size_t>(srcOffset) > src.size() ||
      static_cast<size_t>(count) > src.size() - srcOffset) {
    throw engine::ArgumentOutOfRangeError("message range " + std::to_string(srcOffset) + "+" +
                                          std::to_string(count) + " is outside the " +
                                          std::to_string(src.size()) + " source bytes");
  }
  return std::vector<uint8_t>(src.begin() + srcOffset, src.begin() + srcOffset + count);
}

}  // namespace

RawMessage::RawMessage(std::span<const uint8_t> src, int srcOffset, int count)
    : Data(Slice(src, srcOffset, count)) {}

}  // namespace Net
