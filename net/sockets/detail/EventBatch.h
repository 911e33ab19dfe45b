// EventBatch: the socket events queued for the main thread, in order, as one block. The
// payloads of all frames sit in one byte buffer, each event is a small entry (type, where its
// connection is recorded, where its payload lies), and a connection's token and socket are
// recorded once for the run of events that share them. Adding a frame therefore allocates
// nothing once the buffers have grown to the traffic, and takes no reference count.
//
// The processor keeps two: one that the io thread fills under the processor's lock, one that
// the main thread hands out; Update swaps them. Cleared batches keep their storage for the
// next round, unless a burst made it much larger than the traffic that follows: the next
// round with traffic gives it back. What a connection gone quiet keeps is its owner's choice
// (Release).
//
// A frame that had to wait for the rest of its bytes was assembled whole in its connection's
// accumulator; rather than copy it once more, the batch adopts that storage as a block of its
// own (AddFrameIn) and gives the accumulator a spare block back, one that an earlier round
// adopted. Blocks go round between the two batches with the swaps, so once they have grown to
// the traffic a frame split across receives is copied once, like any other, and costs no
// allocation.
//
// No lock of its own: its owner guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "net/sockets/NetworkEventType.h"
#include "net/sockets/Socket.h"

namespace Net::Sockets {

class AsyncUserToken;
class NetworkEventArgs;

namespace detail {

// What a run of entries shares: the frames of one connection (type Receive, the token and
// the socket it served when they were queued), or one other event (its type and connection,
// or a record queued whole).
struct EventSource {
  std::shared_ptr<AsyncUserToken> token;
  SocketPtr socket;
  std::shared_ptr<NetworkEventArgs> whole;
  NetworkEventType type;
};

struct EventEntry {
  // A frame's payload in the batch's bytes or, with kInBlock set, the index of the block
  // whose bytes from `blockOffset` on hold it.
  uint64_t offset;
  uint32_t length;
  int32_t source;  // index of its EventSource
  static constexpr uint64_t kInBlock = uint64_t{1} << 63;
};

class EventBatch {
 public:
  bool Empty() const { return _entries.empty(); }
  size_t Size() const { return _entries.size(); }
  const EventEntry& Entry(size_t i) const { return _entries[i]; }
  const EventSource& Source(int32_t i) const { return _sources[static_cast<size_t>(i)]; }
  std::span<const uint8_t> Payload(const EventEntry& e) const {
    if (e.offset & EventEntry::kInBlock) {
      const Block& block = _blocks[static_cast<size_t>(e.offset & ~EventEntry::kInBlock)];
      return {block.bytes.data() + block.payload, e.length};
    }
    return {_bytes.data() + e.offset, e.length};
  }

  // An event with the token's connection (Accept, Connect) or, without a token, nothing.
  // Its entry has a source of its own.
  void Add(NetworkEventType type, const std::shared_ptr<AsyncUserToken>& token);
  // An event queued as a record of its own.
  void AddWhole(std::shared_ptr<NetworkEventArgs> e);

  // The source for frames of `token`'s connection: the last one recorded when it is for
  // frames of the same connection, else a new one.
  int32_t FrameSource(const std::shared_ptr<AsyncUserToken>& token);
  size_t ByteCount() const { return _bytes.size(); }
  // Appends bytes to the payload buffer; returns where they start.
  size_t AppendBytes(const uint8_t* data, size_t count);
  // A Receive event whose payload is [offset, offset + length) of the buffer.
  void AddFrame(int32_t source, size_t offset, uint32_t length) {
    _entries.push_back({offset, length, source});
  }
  // A Receive event whose payload is [payload, payload + length) of `storage`, which the
  // batch adopts; `storage` is left with a spare block (possibly empty) for the next frame.
  void AddFrameIn(int32_t source, std::vector<uint8_t>& storage, size_t payload, uint32_t length);

  // Empties the batch and drops what it held of connections; storage far above what this
  // round used is given back.
  void Clear();
  // Empties the batch and gives all of its storage back: for a connection gone quiet.
  void Release();
  // The bytes of storage the batch holds, used or not (tests and diagnostics).
  size_t StorageBytes() const;

 private:
  struct Block {
    std::vector<uint8_t> bytes;
    size_t payload;
  };

  std::vector<uint8_t> _bytes;
  std::vector<EventEntry> _entries;
  std::vector<EventSource> _sources;
  std::vector<Block> _blocks;                // adopted this round, in the order of their frames
  std::vector<std::vector<uint8_t>> _spare;  // adopted in earlier rounds, for the accumulators
};

}  // namespace detail
}  // namespace Net::Sockets
