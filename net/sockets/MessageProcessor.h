// MessageProcessor: cuts a connection's received bytes into frames and queues every socket
// happening for the main thread.
//
// A frame is a signed 32-bit big-endian payload length L followed by L payload bytes; the
// payload is delivered exactly as it arrived. A frame is delivered as soon as its last byte is
// in (a zero-length frame as soon as its 4 length bytes are). A length below 0 or above the
// token's RECEIVE_BUFFER_MAX_SIZE, or a frame of more than that many bytes (length prefix
// included) once that many of its bytes are in, is a framing error: ReceiveMessage returns
// false and the connection must be closed. The limit is the frame's own: bytes of the frames
// behind it never count, so whether a frame passes does not depend on how TCP splits the
// stream, and the accumulator, which only ever holds the one frame being assembled, never
// holds more than the limit.
//
// Bytes that complete no frame wait in the token's accumulator, which is reserved lazily: an
// idle connection holds no receive memory, growth doubles up to the token's
// RECEIVE_BUFFER_SIZE and, beyond it, reserves what the frame being assembled announces.
// Every other byte goes straight from the receive slice to the batch below. A frame that had
// to wait is completed in the accumulator, whose storage the batch then adopts, handing it a
// spare block for the next frame that waits: so every payload byte is copied once.
//
// Events wait in one batch (detail/EventBatch.h) rather than as one queued record each: a
// receive copies the bytes of its complete frames once into the batch and adds a small entry
// per frame, under one lock per receive; the main thread's drain takes the whole batch with
// one swap and hands each frame out as a view into it. A frame costs no allocation, no lock
// and no reference count of its own, and all events, frames, connects and ends alike, come
// out in the order in which they were queued.
//
// The batches keep their storage from round to round while traffic comes; once the main
// thread's takes have found nothing kQuietRounds times in a row (about a second of frames),
// both give it all back, so that a connection gone quiet after a burst holds none.
//
// The main thread's side (DeliverEvents, TryDequeueEvent, CatchedEventCounts, ClearEvents,
// StorageBytes) is main thread only. A handler may drain again from inside a delivery (a script
// that updates its session from a callback): the inner drain hands out the rest of the batch being
// delivered, and the outer one then goes on with what arrived meanwhile, so no payload view
// that a caller further up still holds is overwritten.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/sockets/NetworkEventArgs.h"
#include "net/sockets/detail/EventBatch.h"

namespace Net::Sockets {

class AsyncUserToken;
class SocketAsyncEventArgs;

class MessageProcessor {
 public:
  static constexpr int MESSAGE_CONTENT_LENGTH_SIZE = 4;

  MessageProcessor() = default;
  virtual ~MessageProcessor() = default;
  MessageProcessor(const MessageProcessor&) = delete;
  MessageProcessor& operator=(const MessageProcessor&) = delete;

  // The record's BytesTransferred bytes at Buffer() + Offset() join its token's accumulator,
  // and every complete frame is queued as a Receive event (token, token's socket, payload).
  // False on a framing error. Runs on the record's completion thread.
  virtual bool ReceiveMessage(SocketAsyncEventArgs& record);
  // The same for bytes given directly (tests, fuzzing, benchmarks).
  bool ReceiveBytes(const std::shared_ptr<AsyncUserToken>& token, const uint8_t* data, int count);
  // After a false from ReceiveMessage: which framing error the token's connection made, in
  // words and without any payload byte ("negative frame length -1"); "" when none is recorded.
  static std::string DescribeFramingError(const AsyncUserToken& token);

  // Queues a record as it is. A null event raises engine::ArgumentNullError.
  void EnqueueEvent(std::shared_ptr<NetworkEventArgs> e);
  // Queues an event that carries the token's connection (Accept, Connect) or, without a
  // token, nothing (ConnectFailed, Disconnect, Close).
  void EnqueueEvent(NetworkEventType type, const std::shared_ptr<AsyncUserToken>& token = nullptr);

  // Hands every queued event to `handler` (called with a const NetworkEventArgs&), oldest
  // first, until none is left, events queued meanwhile included. The record a handler gets,
  // and a frame's payload view in it, are valid during that call only.
  template <class Handler>
  void DeliverEvents(Handler&& handler);
  // Takes the oldest event as a record of its own (a frame's payload copied into Message).
  bool TryDequeueEvent(std::shared_ptr<NetworkEventArgs>& e);
  int CatchedEventCounts() const;
  void ClearEvents();
  // The bytes of storage both batches hold, used or not (tests and diagnostics).
  size_t StorageBytes();

  // Takes that find nothing, in a row, after which the batches give their storage back.
  static constexpr int kQuietRounds = 60;

 private:
  // Queues the complete frames of data[0..count) and returns how many bytes they took; sets
  // `bad` on a framing error. Under _lock.
  int CutFrames(const std::shared_ptr<AsyncUserToken>& token, const uint8_t* data, int count,
                bool& bad);
  // The record that frames of one connection are handed out in, one after another.
  struct Run {
    static constexpr int32_t kNone = -1;  // no entry's source
    void Reset() {
      args.reset();
      source = kNone;
    }
    std::optional<NetworkEventArgs> args;
    int32_t source = kNone;
  };
  struct Depth {
    explicit Depth(int& d) : depth(++d) {}
    ~Depth() { --depth; }
    int& depth;
  };
  // Brings the io thread's batch over into _out; false when it held nothing.
  bool TakeNextBatch();
  // Gives back the storage of both batches (the io thread's only while it is empty).
  void ReleaseStorage();
  // The record to hand `entry` out in: `run`'s for a frame, the queued one for a whole
  // record, else one built in `single`.
  const NetworkEventArgs& Prepare(const detail::EventEntry& entry, Run& run,
                                  std::optional<NetworkEventArgs>& single);

  std::mutex _lock;
  detail::EventBatch _in;  // under _lock: what was queued since the last swap
  // _in's size, written under _lock and read without it: whether a swap would bring anything
  std::atomic<size_t> _queued{0};
  // main thread: the batch being handed out, how far, and how many drains are running
  detail::EventBatch _out;
  size_t _next = 0;
  int _delivering = 0;
  int _quietTakes = 0;
};

template <class Handler>
void MessageProcessor::DeliverEvents(Handler&& handler) {
  const Depth depth(_delivering);
  Run run;
  for (;;) {
    if (_next == _out.Size()) {
      // A drain inside a delivery leaves the swap to the outermost one.
      if (_delivering > 1 || !TakeNextBatch()) return;
      run.Reset();
    }
    const detail::EventEntry& entry = _out.Entry(_next++);
    if (entry.source == run.source) {
      // The next frame of the same connection: the same record, a new view.
      run.args->_view = _out.Payload(entry);
      handler(static_cast<const NetworkEventArgs&>(*run.args));
      continue;
    }
    std::optional<NetworkEventArgs> single;
    handler(Prepare(entry, run, single));
  }
}

}  // namespace Net::Sockets
