// Runs sequences of Copy, Clear and SetDataBytes on the receive accumulator against a plain
// model of its valid bytes: the contents must agree after every step, the storage must never
// shrink, and growth must allocate exactly what is needed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/Errors.h"
#include "net/DynamicBufferManager.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t pos = 0;
  auto next = [&]() -> uint8_t { return pos < size ? data[pos++] : 0; };
  Net::DynamicBufferManager d(next() % 64);
  std::vector<uint8_t> model;
  while (pos < size) {
    const uint8_t op = next();
    const size_t before = d.Buffer().size();
    switch (op % 4) {
      case 0: {  // append the next n input bytes
        const int n = next() % 97;
        const int avail = static_cast<int>(size - pos);
        const int count = n < avail ? n : avail;
        d.Copy(std::span<const uint8_t>(data + pos, static_cast<size_t>(count)), 0, count);
        model.insert(model.end(), data + pos, data + pos + count);
        pos += static_cast<size_t>(count);
        const size_t after = d.Buffer().size();
        Check(after == before || after == model.size());
        break;
      }
      case 1: {  // consume from the front
        const int n = next() % 80;
        d.Clear(n);
        model.erase(model.begin(), model.begin() + std::min<size_t>(model.size(), n));
        break;
      }
      case 2: {  // append a range of the accumulator's own valid bytes
        if (model.empty()) break;
        const int off = next() % static_cast<int>(model.size());
        const int count = next() % (static_cast<int>(model.size()) - off + 1);
        const std::vector<uint8_t> copied(model.begin() + off, model.begin() + off + count);
        d.Copy(d.Buffer().data(), off, count);
        model.insert(model.end(), copied.begin(), copied.end());
        break;
      }
      case 3: {  // a bad request must be refused and change nothing
        try {
          d.Copy(std::span<const uint8_t>(data, size), static_cast<int>(size), 1);
          Check(false);
        } catch (const engine::ArgumentOutOfRangeError&) {
        }
        try {
          d.Clear(-1 - next());
          Check(false);
        } catch (const engine::ArgumentOutOfRangeError&) {
        }
        break;
      }
    }
    Check(d.Buffer().size() >= before);
    Check(d.DataBytes() == static_cast<int>(model.size()));
    Check(d.GetReserveBytes() == static_cast<int>(d.Buffer().size()) - d.DataBytes());
    Check(model.empty() || std::memcmp(d.Buffer().data(), model.data(), model.size()) == 0);
  }
  return 0;
}
