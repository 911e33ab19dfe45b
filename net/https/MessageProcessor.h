// Https::MessageProcessor: the queue of received HTTP replies, each a RawMessage holding one
// whole reply body, filled by the network and drained by the node's Update.
#pragma once

#include <memory>

#include "net/RawMessage.h"
#include "net/ThreadSafedQueue.h"

namespace Net {
class HttpAsyncEventArgs;
}

namespace Net::Https {

class MessageProcessor {
 public:
  // Not used by this transport; the size of the socket frames' length prefix.
  static constexpr int MESSAGE_CONTENT_LENGTH_SIZE = 4;

  MessageProcessor() = default;
  virtual ~MessageProcessor() = default;
  MessageProcessor(const MessageProcessor&) = delete;
  MessageProcessor& operator=(const MessageProcessor&) = delete;

  // Queues the record's reply body (BytesTransferred bytes) as one new RawMessage.
  virtual void ReceiveMessage(HttpAsyncEventArgs& record);

  // A null message raises engine::ArgumentNullError.
  void EnqueueEvent(std::shared_ptr<const RawMessage> message);
  bool TryDequeueMessage(std::shared_ptr<const RawMessage>& message);
  int CatchedMessageCounts() const;

 private:
  ThreadSafedQueue<std::shared_ptr<const RawMessage>> _catchedEvents;
};

}  // namespace Net::Https
