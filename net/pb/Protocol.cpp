/*
 * Builds each frame in one new buffer; the pointer overload only rejects null, then leaves the
 * work to the span overload.
 */
#include "net/pb/Protocol.h"

#include <bit>
#include <climits>
#include <cstring>

#include "engine/core/Errors.h"
#include "util/Utils.h"

namespace PB {

std::vector<uint8_t> Protocol::SerializeWithLength(int id, const std::vector<uint8_t>* protocol) {
  if (!protocol) throw engine::ArgumentNullError("protocol cannot be null.");
  return SerializeWithLength(id, std::span<const uint8_t>(*protocol));
}

std::vector<uint8_t> Protocol::SerializeWithLength(int, std::span<const uint8_t> protocol) {
  if (protocol.size() > static_cast<size_t>(INT32_MAX)) {
    throw engine::ArgumentOutOfRangeError("a frame cannot carry more than 2 GiB - 1 bytes");
  }
  uint32_t length = static_cast<uint32_t>(protocol.size());
  // memcpy keeps host byte order, so little-endian hosts swap first: 5 payload bytes give the
  // prefix 00 00 00 05.
  if constexpr (std::endian::native == std::endian::little) length = Utils::ByteSwap(length);
  std::vector<uint8_t> frame(4 + protocol.size());
  std::memcpy(frame.data(), &length, 4);
  // An empty span may hold a null pointer, which memcpy must not receive.
  if (!protocol.empty()) std::memcpy(frame.data() + 4, protocol.data(), protocol.size());
  return frame;
}

}  // namespace PB
