// The main-thread faces of an Https::Network: a node owns the network and its processor and,
// in Update, hands every queued reply to OnReceiveMessage. GameClient posts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "net/ClientSettings.h"
#include "net/RawMessage.h"
#include "net/https/Network.h"
#include "net/sockets/CallbackList.h"

namespace Net::Https {

enum class NodeType : int32_t { Unknown = 0, Server = 1, Client = 2 };
enum class NodeTag : int32_t { Untagged = 0 };

class Node;
using ReceiveMessageCallbackList = CallbackList<Node&, const RawMessage&>;
using ReceiveMessageCallback = ReceiveMessageCallbackList::Callback;

class Node {
 public:
  Node() = default;
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  virtual NodeType GetNodeType() const { return NodeType::Unknown; }
  virtual NodeTag GetNodeTag() const { return NodeTag::Untagged; }
  virtual void Init() {}
  virtual void Start() {}
  virtual void Update() {}
  virtual void OnReceiveMessage(const RawMessage& message);

  ReceiveMessageCallbackList OnReceiveMessageEvent;

  Network& GetNetwork() { return *_network; }
  MessageProcessor& GetMessageProcessor() { return *_messageProcessor; }

 protected:
  std::shared_ptr<MessageProcessor> _messageProcessor;
  std::unique_ptr<Network> _network;
};

class ClientNode : public Node {
 public:
  // ClientSettings(2, 10240, ip, port, net.http_timeout_ms). The address is only recorded:
  // requests go to the URL of each send. A non-numeric address raises engine::ArgumentError.
  ClientNode(const std::string& ip, int port);

  NodeType GetNodeType() const override { return NodeType::Client; }
  void Init() override;
  // Every queued reply, in arrival order, to OnReceiveMessage.
  void Update() override;

  const ClientSettings& Settings() const { return _settings; }

 protected:
  ClientSettings _settings;
};

class GameClient : public ClientNode {
 public:
  GameClient(const std::string& ip, int port) : ClientNode(ip, port) {}
  // Posts and waits (see Network::Send); `message` null posts no body.
  void Send(const std::string& url, const std::vector<uint8_t>* message, bool isKeepSession);
};

}  // namespace Net::Https
