#include "net/sockets/detail/EventBatch.h"

#include <algorithm>

#include "net/KeptStorage.h"
#include "net/sockets/AsyncUserToken.h"
#include "net/sockets/NetworkEventArgs.h"

namespace Net::Sockets::detail {
namespace {

// Storage up to these sizes is always kept; above them, only while a round fills a quarter.
constexpr size_t kKeptBytes = 64 * 1024;
constexpr size_t kKeptEntries = 2048;
constexpr size_t kKeptSpares = 4;

}  // namespace

void EventBatch::Add(NetworkEventType type, const std::shared_ptr<AsyncUserToken>& token) {
  const auto source = static_cast<int32_t>(_sources.size());
  if (token) {
    _sources.push_back({token, token->Socket(), nullptr, type});
  } else {
    _sources.push_back({nullptr, nullptr, nullptr, type});
  }
  _entries.push_back({0, 0, source});
}

void EventBatch::AddWhole(std::shared_ptr<NetworkEventArgs> e) {
  const NetworkEventType type = e->Type;
  const auto source = static_cast<int32_t>(_sources.size());
  _sources.push_back({nullptr, nullptr, std::move(e), type});
  _entries.push_back({0, 0, source});
}

int32_t EventBatch::FrameSource(const std::shared_ptr<AsyncUserToken>& token) {
  if (!_sources.empty()) {
    const EventSource& last = _sources.back();
    if (last.type == NetworkEventType::Receive && !last.whole && last.token == token &&
        last.socket == token->Socket()) {
      return static_cast<int32_t>(_sources.size() - 1);
    }
  }
  _sources.push_back({token, token->Socket(), nullptr, NetworkEventType::Receive});
  return static_cast<int32_t>(_sources.size() - 1);
}

size_t EventBatch::AppendBytes(const uint8_t* data, size_t count) {
  const size_t at = _bytes.size();
  _bytes.insert(_bytes.end(), data, data + count);
  return at;
}

void EventBatch::AddFrameIn(int32_t source, std::vector<uint8_t>& storage, size_t payload,
                            uint32_t length) {
  const uint64_t block = _blocks.size();
  _blocks.push_back({std::move(storage), payload});
  storage.clear();
  if (!_spare.empty()) {
    storage = std::move(_spare.back());
    _spare.pop_back();
  }
  _entries.push_back({block | EventEntry::kInBlock, length, source});
}

size_t EventBatch::StorageBytes() const {
  size_t blocks = 0;
  for (const Block& b : _blocks) blocks += b.bytes.capacity();
  for (const auto& s : _spare) blocks += s.capacity();
  return _bytes.capacity() + _entries.capacity() * sizeof(EventEntry) +
         _sources.capacity() * sizeof(EventSource) + blocks;
}

void EventBatch::Clear() {
  // Cleared already (the main thread clears the batch it handed out, and again before each
  // take): the round that used it has decided what it keeps. Measured against an empty
  // round, every batch would give its storage back each frame and grow again from nothing.
  if (_entries.empty()) return;
  ClearKeepingWhatIsUsed(_bytes, kKeptBytes);
  ClearKeepingWhatIsUsed(_entries, kKeptEntries);
  _sources.clear();
  // The round's blocks become spares, all but those of large frames: a spare is taken for
  // whatever frame waits next, and a large one would hold its memory for a small frame.
  // No more spares than this round's frames took, or a few: a burst's do not stay.
  const size_t keep = std::max(_blocks.size(), kKeptSpares);
  for (Block& b : _blocks) {
    if (b.bytes.capacity() <= kKeptBytes) _spare.push_back(std::move(b.bytes));
  }
  _blocks.clear();
  if (_spare.size() > keep) _spare.resize(keep);
}

void EventBatch::Release() {
  std::vector<uint8_t>().swap(_bytes);
  std::vector<EventEntry>().swap(_entries);
  std::vector<EventSource>().swap(_sources);
  std::vector<Block>().swap(_blocks);
  std::vector<std::vector<uint8_t>>().swap(_spare);
}

}  // namespace Net::Sockets::detail
