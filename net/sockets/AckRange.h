// AckRange: a run of consecutive 16-bit sequence numbers, Start .. Start + Count - 1.
#pragma once

#include <cstdint>

namespace Net::Sockets {

class AckRange {
 public:
  AckRange() = default;
  explicit AckRange(uint16_t start) : _start(start), _count(1) {}

  uint16_t Start() const { return _start; }
  void SetStart(uint16_t start) { _start = start; }
  uint16_t Count() const { return _count; }
  void SetCount(uint16_t count) { _count = count; }

  // Grows the run by `sequenceNumber` when it is the next number after the run (compared in
  // 32 bits, so a run ending at 65535 never grows). A run already holding 65535 numbers does
  // not grow either: its count would not fit.
  bool IsExtended(uint16_t sequenceNumber) {
    if (static_cast<int32_t>(sequenceNumber) != static_cast<int32_t>(_start) + _count ||
        _count == UINT16_MAX) {
      return false;
    }
    ++_count;
    return true;
  }

 private:
  uint16_t _start = 0;
  uint16_t _count = 0;
};

}  // namespace Net::Sockets
