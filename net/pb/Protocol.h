// PB::Protocol: the writer of the game connection's frames. A frame is the payload length as
// a signed 32-bit big-endian integer followed by the payload; the message id is the scripts'
// business and travels inside the payload, never in the frame.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace PB {

class Protocol {
 public:
  Protocol() = delete;

  // A new frame holding `protocol`. `id` is accepted and not written. A null `protocol`
  // raises engine::ArgumentNullError("protocol cannot be null."); one above 2 GiB - 1 bytes
  // engine::ArgumentOutOfRangeError.
  static std::vector<uint8_t> SerializeWithLength(int id, const std::vector<uint8_t>* protocol);
  static std::vector<uint8_t> SerializeWithLength(int id, std::span<const uint8_t> protocol);
};

}  // namespace PB
