// The socket frame cutter fed arbitrary bytes in arbitrary chunkings. Every delivered payload
// must be a real frame of the input, in order; as long as the cutter accepts the stream it
// must deliver every complete frame and keep exactly the unfinished tail.
//
// Input: byte 0 picks the largest frame the connection accepts (small, so that the limits
// are reached), bytes 1..8 seed the chunk sizes, the rest is the byte stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Settings.h"
#include "net/NetSettings.h"
#include "net/sockets/AsyncUserToken.h"
#include "net/sockets/MessageProcessor.h"

namespace {

using Bytes = std::vector<uint8_t>;

int32_t Length(const uint8_t* p) {
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                              (uint32_t{p[2]} << 8) | uint32_t{p[3]});
}

// The frames a conforming reader finds in `s`, up to the first one the limit refuses or the
// first incomplete one; `tail` is where that reader stopped.
std::vector<Bytes> Reference(const Bytes& s, int max, size_t& tail) {
  std::vector<Bytes> frames;
  size_t pos = 0;
  while (s.size() - pos >= 4) {
    const int32_t n = Length(s.data() + pos);
    if (n < 0 || n > max || int64_t{n} + 4 > max) break;
    if (s.size() - pos - 4 < static_cast<size_t>(n)) break;
    frames.emplace_back(s.begin() + static_cast<long>(pos + 4),
                        s.begin() + static_cast<long>(pos + 4 + static_cast<size_t>(n)));
    pos += 4 + static_cast<size_t>(n);
  }
  tail = pos;
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  const int max = 4 + data[0] % 200;
  uint64_t seed = 0;
  for (int i = 1; i <= 8; ++i) seed = (seed << 8) | data[i];
  const Bytes stream(data + 9, data + size);

  static const bool defined = [] {
    Net::DefineNetSettings();
    return true;
  }();
  (void)defined;
  engine::Settings::Set("net.receive_buffer_max_size", std::to_string(max));
  engine::Settings::Set("net.receive_buffer_size",
                        std::to_string(1 + seed % static_cast<uint64_t>(max)));

  Net::Sockets::MessageProcessor processor;
  auto token = std::make_shared<Net::Sockets::AsyncUserToken>();
  std::vector<Bytes> delivered;
  bool accepted = true;
  size_t pos = 0;
  while (pos < stream.size() && accepted) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const size_t chunk = std::min<size_t>(stream.size() - pos, 1 + (seed >> 33) % 300);
    accepted = processor.ReceiveBytes(token, stream.data() + pos, static_cast<int>(chunk));
    pos += chunk;
    std::shared_ptr<Net::Sockets::NetworkEventArgs> e;
    while (processor.TryDequeueEvent(e)) delivered.push_back(e->Message->Data);
  }

  size_t tail = 0;
  const std::vector<Bytes> expected = Reference(stream, max, tail);
  if (delivered.size() > expected.size()) std::abort();
  for (size_t i = 0; i < delivered.size(); ++i) {
    if (delivered[i] != expected[i]) std::abort();
  }
  if (accepted) {
    if (delivered.size() != expected.size()) std::abort();
    const auto& acc = token->ReceiveBuffer();
    if (static_cast<size_t>(acc.DataBytes()) != stream.size() - tail) std::abort();
    if (!std::equal(acc.Buffer().begin(), acc.Buffer().begin() + acc.DataBytes(),
                    stream.begin() + static_cast<long>(tail))) {
      std::abort();
    }
  }
  return 0;
}
