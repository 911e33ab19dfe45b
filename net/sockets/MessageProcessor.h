// MessageProcessor: cuts a connection's received bytes into frames and queues one
// NetworkEventArgs per happening for the main thread.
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
// RECEIVE_BUFFER_SIZE and, beyond it, reserves what the frame being assembled announces. The
// bytes of a receive that start on a frame boundary are cut straight from the receive slice,
// so most payloads are copied once, into their message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/ThreadSafedQueue.h"
#include "net/sockets/NetworkEventArgs.h"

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

  // A null event raises engine::ArgumentNullError.
  void EnqueueEvent(std::shared_ptr<NetworkEventArgs> e);
  bool TryDequeueEvent(std::shared_ptr<NetworkEventArgs>& e);
  int CatchedEventCounts() const;
  void ClearEvents();

 private:
  // Queues the complete frames of data[0..count) and returns how many bytes they took; sets
  // `bad` on a framing error.
  int CutFrames(const std::shared_ptr<AsyncUserToken>& token, const uint8_t* data, int count,
                bool& bad);

  ThreadSafedQueue<std::shared_ptr<NetworkEventArgs>> _catchedEvents;
};

}  // namespace Net::Sockets
