#include "net/sockets/MessageProcessor.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/core/Errors.h"
#include "net/sockets/AsyncUserToken.h"
#include "net/sockets/SocketAsyncEventArgs.h"
#include "util/Utils.h"

namespace Net::Sockets {
namespace {

// The least a growing accumulator reserves. Small: the accumulator is kept for the life of
// the connection, and one that only ever waits for the rest of small frames stays small; a
// frame whose length is in is reserved whole at once anyway.
constexpr int kMinReserve = 512;

int32_t ReadLength(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = Utils::ByteSwap(v);
  return static_cast<int32_t>(v);
}

// Makes room for `needed` bytes in the token's accumulator. `head` holds the first bytes
// that will be buffered (`headBytes` of them, at most 4 needed): when they hold a valid length
// the whole frame is reserved at once, so that a large frame is not copied again and again.
void Reserve(AsyncUserToken& token, int64_t needed, const uint8_t* head, int headBytes) {
  DynamicBufferManager& acc = token.ReceiveBuffer();
  const int64_t capacity = static_cast<int64_t>(acc.Buffer().size());
  if (needed <= capacity) return;
  int64_t target = std::min<int64_t>(std::max<int64_t>(capacity * 2, kMinReserve),
                                     std::max(token.RECEIVE_BUFFER_SIZE, kMinReserve));
  if (headBytes >= MessageProcessor::MESSAGE_CONTENT_LENGTH_SIZE) {
    const int32_t length = ReadLength(head);
    if (length >= 0 && length <= token.RECEIVE_BUFFER_MAX_SIZE) {
      target = std::max<int64_t>(
          target, std::min<int64_t>(int64_t{length} + MessageProcessor::MESSAGE_CONTENT_LENGTH_SIZE,
                                    token.RECEIVE_BUFFER_MAX_SIZE));
    }
  }
  target = std::max(target, needed);
  std::vector<uint8_t> grown(static_cast<size_t>(target));
  if (acc.DataBytes() > 0) {
    std::memcpy(grown.data(), acc.Buffer().data(), static_cast<size_t>(acc.DataBytes()));
  }
  acc.SetBuffer(std::move(grown));
}

// Appends `count` bytes to the token's accumulator, reserving first.
void Append(AsyncUserToken& token, const uint8_t* data, int count) {
  if (count <= 0) return;
  DynamicBufferManager& acc = token.ReceiveBuffer();
  uint8_t head[MessageProcessor::MESSAGE_CONTENT_LENGTH_SIZE] = {};
  const int have = std::min(acc.DataBytes(), MessageProcessor::MESSAGE_CONTENT_LENGTH_SIZE);
  if (have > 0) std::memcpy(head, acc.Buffer().data(), static_cast<size_t>(have));
  const int fromNew = std::min(MessageProcessor::MESSAGE_CONTENT_LENGTH_SIZE - have, count);
  if (fromNew > 0) std::memcpy(head + have, data, static_cast<size_t>(fromNew));
  Reserve(token, int64_t{acc.DataBytes()} + count, head, have + fromNew);
  acc.Copy(data, 0, count);
}

// Whether a frame of announced `length`, of which `held` bytes are in (length prefix
// included), is a framing error; records which one on the token.
bool Refuse(AsyncUserToken& token, int32_t length, int64_t held) {
  const int max = token.RECEIVE_BUFFER_MAX_SIZE;
  if (length < 0) {
    token.SetFramingError(FramingError::NegativeLength, length);
    return true;
  }
  if (length > max || held > max) {
    token.SetFramingError(FramingError::FrameTooLarge, length);
    return true;
  }
  return false;
}

}  // namespace

std::string MessageProcessor::DescribeFramingError(const AsyncUserToken& token) {
  switch (token.LastFramingError()) {
    case FramingError::None:
      return "";
    case FramingError::NegativeLength:
      return "negative frame length " + std::to_string(token.RefusedLength());
    case FramingError::FrameTooLarge:
      return "a frame of " +
             std::to_string(int64_t{token.RefusedLength()} + MESSAGE_CONTENT_LENGTH_SIZE) +
             " bytes is above the limit of " + std::to_string(token.RECEIVE_BUFFER_MAX_SIZE);
  }
  return "";
}

bool MessageProcessor::ReceiveMessage(SocketAsyncEventArgs& record) {
  if (!record.UserToken) throw engine::ArgumentNullError("UserToken cannot be null.");
  return ReceiveBytes(record.UserToken, record.Buffer() + record.Offset(), record.BytesTransferred);
}

bool MessageProcessor::ReceiveBytes(const std::shared_ptr<AsyncUserToken>& token,
                                    const uint8_t* data, int count) {
  if (!token) throw engine::ArgumentNullError("UserToken cannot be null.");
  if (count < 0) throw engine::ArgumentOutOfRangeError("received byte count is negative");
  if (count > 0 && data == nullptr) throw engine::ArgumentNullError("src cannot be null.");
  DynamicBufferManager& acc = token->ReceiveBuffer();
  int pos = 0;
  // A frame begun in the accumulator that this receive completes, with the `completing`
  // bytes at data + pos: queued first, from both places, then dropped from the accumulator.
  int32_t heldLength = -1;
  int completing = 0;
  if (acc.DataBytes() > 0) {
    // A frame is waiting: complete its length first, then the frame itself, taking from this
    // receive only the bytes it still lacks. What follows it is cut straight from the receive.
    if (acc.DataBytes() < MESSAGE_CONTENT_LENGTH_SIZE) {
      const int take = std::min(MESSAGE_CONTENT_LENGTH_SIZE - acc.DataBytes(), count);
      Append(*token, data, take);
      pos = take;
      if (acc.DataBytes() < MESSAGE_CONTENT_LENGTH_SIZE) return true;
    }
    const int32_t length = ReadLength(acc.Buffer().data());
    const int64_t missing = int64_t{MESSAGE_CONTENT_LENGTH_SIZE} + length - acc.DataBytes();
    // Only this frame's own bytes count: what follows it in the receive is the next frame's.
    if (Refuse(*token, length, acc.DataBytes() + std::min<int64_t>(missing, count - pos))) {
      return false;
    }
    if (missing > count - pos) {
      Append(*token, data + pos, count - pos);
      return true;
    }
    heldLength = length;
    completing = static_cast<int>(missing);
  }
  bool bad = false;
  int used = 0;
  if (heldLength >= 0 || count - pos >= MESSAGE_CONTENT_LENGTH_SIZE) {
    std::lock_guard lock(_lock);
    if (heldLength >= 0) {
      // The frame is completed where it waited, and the batch adopts the accumulator's
      // storage with it: the bytes that waited are not copied a second time.
      const int32_t source = _in.FrameSource(token);
      Append(*token, data + pos, completing);
      _in.AddFrameIn(source, acc.Buffer(), MESSAGE_CONTENT_LENGTH_SIZE,
                     static_cast<uint32_t>(heldLength));
      acc.Clear(acc.DataBytes());
      pos += completing;
    }
    used = CutFrames(token, data + pos, count - pos, bad);
    _queued.store(_in.Size(), std::memory_order_release);
  }
  if (bad) return false;
  const int rest = count - pos - used;
  if (rest > 0) Append(*token, data + pos + used, rest);
  return true;
}

int MessageProcessor::CutFrames(const std::shared_ptr<AsyncUserToken>& token, const uint8_t* data,
                                int count, bool& bad) {
  // The complete frames are found first, then their bytes join the batch in one copy: each
  // entry points past its length prefix into that copy.
  int pos = 0;
  int32_t source = -1;
  const size_t base = _in.ByteCount();
  while (count - pos >= MESSAGE_CONTENT_LENGTH_SIZE) {
    const int32_t length = ReadLength(data + pos);
    const int64_t held =
        std::min<int64_t>(count - pos, int64_t{MESSAGE_CONTENT_LENGTH_SIZE} + length);
    if (Refuse(*token, length, held)) {
      bad = true;
      break;
    }
    if (count - pos - MESSAGE_CONTENT_LENGTH_SIZE < length) break;
    if (source < 0) source = _in.FrameSource(token);
    _in.AddFrame(source, base + static_cast<size_t>(pos + MESSAGE_CONTENT_LENGTH_SIZE),
                 static_cast<uint32_t>(length));
    pos += MESSAGE_CONTENT_LENGTH_SIZE + length;
  }
  if (pos > 0) _in.AppendBytes(data, static_cast<size_t>(pos));
  return pos;
}

void MessageProcessor::EnqueueEvent(std::shared_ptr<NetworkEventArgs> e) {
  if (!e) throw engine::ArgumentNullError("Items added to a ThreadSafedQueue cannot be null.");
  std::lock_guard lock(_lock);
  _in.AddWhole(std::move(e));
  _queued.store(_in.Size(), std::memory_order_release);
}

void MessageProcessor::EnqueueEvent(NetworkEventType type,
                                    const std::shared_ptr<AsyncUserToken>& token) {
  std::lock_guard lock(_lock);
  _in.Add(type, token);
  _queued.store(_in.Size(), std::memory_order_release);
}

bool MessageProcessor::TakeNextBatch() {
  _out.Clear();
  _next = 0;
  // A main thread that looks every frame, or in a tight loop, takes the lock only when there
  // is something to take: the io thread then almost never finds it held.
  if (_queued.load(std::memory_order_acquire) == 0) {
    if (_quietTakes < kQuietRounds && ++_quietTakes == kQuietRounds) ReleaseStorage();
    return false;
  }
  _quietTakes = 0;
  {
    std::lock_guard lock(_lock);
    std::swap(_in, _out);
    _queued.store(0, std::memory_order_relaxed);
  }
  return !_out.Empty();
}

const NetworkEventArgs& MessageProcessor::Prepare(const detail::EventEntry& entry, Run& run,
                                                  std::optional<NetworkEventArgs>& single) {
  const detail::EventSource& source = _out.Source(entry.source);
  // A whole record stays in the batch, which no drain clears while this one runs.
  if (source.whole) return *source.whole;
  if (source.type != NetworkEventType::Receive) {
    return single.emplace(source.type, source.token, source.socket, nullptr);
  }
  run.args.emplace(NetworkEventType::Receive, source.token, source.socket, nullptr);
  run.source = entry.source;
  run.args->_view = _out.Payload(entry);
  return *run.args;
}

bool MessageProcessor::TryDequeueEvent(std::shared_ptr<NetworkEventArgs>& e) {
  e.reset();
  if (_next == _out.Size() && (_delivering > 0 || !TakeNextBatch())) return false;
  const detail::EventEntry& entry = _out.Entry(_next++);
  const detail::EventSource& source = _out.Source(entry.source);
  if (source.whole) {
    e = source.whole;
    return true;
  }
  std::shared_ptr<const RawMessage> message;
  if (source.type == NetworkEventType::Receive) {
    const std::span<const uint8_t> payload = _out.Payload(entry);
    message =
        std::make_shared<const RawMessage>(std::vector<uint8_t>(payload.begin(), payload.end()));
  }
  e = std::make_shared<NetworkEventArgs>(source.type, source.token, source.socket,
                                         std::move(message));
  return true;
}

void MessageProcessor::ReleaseStorage() {
  // Only the outermost drain takes, and _out was cleared before: no view into it is held.
  _out.Release();
  detail::EventBatch spare;
  {
    std::lock_guard lock(_lock);
    if (_in.Empty()) std::swap(_in, spare);
  }
  // The io thread's storage is freed outside the lock.
}

size_t MessageProcessor::StorageBytes() {
  std::lock_guard lock(_lock);
  return _in.StorageBytes() + _out.StorageBytes();
}

int MessageProcessor::CatchedEventCounts() const {
  return static_cast<int>(_out.Size() - _next + _queued.load(std::memory_order_acquire));
}

void MessageProcessor::ClearEvents() {
  if (_delivering > 0) {
    // The batch being handed out stays whole for the drains up the stack; its rest is skipped.
    _next = _out.Size();
  } else {
    _out.Clear();
    _next = 0;
  }
  detail::EventBatch dropped;
  {
    std::lock_guard lock(_lock);
    std::swap(_in, dropped);
    _queued.store(0, std::memory_order_relaxed);
  }
  // What the events held of connections goes outside the lock.
}

}  // namespace Net::Sockets
