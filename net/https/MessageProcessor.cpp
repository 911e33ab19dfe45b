/*
 * Copies a record's reply body into a message and queues it under a lock until the reader takes
 * it.
 */
#include "net/https/MessageProcessor.h"

#include <span>

#include "engine/io/WebRequest.h"
#include "net/https/HttpAsyncEventArgs.h"

namespace Net::Https {

void MessageProcessor::ReceiveMessage(HttpAsyncEventArgs& record) {
  // Stays empty without a request, so only a transferred count of 0 is then accepted.
  std::span<const uint8_t> body;
  if (record.Request()) {
    const std::string& bytes = record.Request()->Bytes();
    body = {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  }
  // The copy matters: the network releases the request, and the body with it, when the record
  // returns to the pool.
  EnqueueEvent(std::make_shared<const RawMessage>(body, 0, record.BytesTransferred()));
}

void MessageProcessor::EnqueueEvent(std::shared_ptr<const RawMessage> message) {
  _catchedEvents.Enqueue(std::move(message));
}

bool MessageProcessor::TryDequeueMessage(std::shared_ptr<const RawMessage>& message) {
  return _catchedEvents.TryDequeue(message);
}

int MessageProcessor::CatchedMessageCounts() const {
  return _catchedEvents.Count();
}

}  // namespace Net::Https
