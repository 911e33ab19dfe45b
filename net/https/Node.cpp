/*
 * Joins blocking posts to callbacks: Send leaves a reply in the processor's queue, and Update
 * delivers it.
 */
#include "net/https/Node.h"

#include "net/https/HttpSettings.h"

namespace Net::Https {

void Node::OnReceiveMessage(const RawMessage& message) {
  OnReceiveMessageEvent.Invoke(*this, message);
}

ClientNode::ClientNode(const std::string& ip, int port)
    : _settings(2, 10240, ip, port, HttpTimeoutMs()) {
  // Created before the network, whose constructor raises on a null processor.
  _messageProcessor = std::make_shared<MessageProcessor>();
  _network = std::make_unique<Network>(_settings, _messageProcessor);
}

void ClientNode::Init() {
  _network->InitClient(_settings);
}

void ClientNode::Update() {
  // Runs until the queue is empty, so a reply queued by a callback's own Send is delivered in this
  // same Update.
  std::shared_ptr<const RawMessage> message;
  while (_messageProcessor->TryDequeueMessage(message)) OnReceiveMessage(*message);
}

void GameClient::Send(const std::string& url, const std::vector<uint8_t>* message,
                      bool isKeepSession) {
  _network->Send(url, message, isKeepSession);
}

}  // namespace Net::Https
