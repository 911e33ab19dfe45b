// The main-thread faces of a socket Network. A node owns its network and the network's
// MessageProcessor, starts the connection, and in Update drains the queued events, turning
// each into a handler or callback call, so that everything above the transport runs on the
// main thread.
//
// Calling order for a client: constructor -> Init() -> subscribe to OnReceiveMessageEvent ->
// Start() -> Update() once per frame while in use -> Disconnect() to close. Destroying a node
// closes its connection and joins its threads.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "net/ClientSettings.h"
#include "net/ServerSettings.h"
#include "net/sockets/CallbackList.h"
#include "net/sockets/MessageProcessor.h"
#include "net/sockets/Network.h"

namespace Net::Sockets {

enum class NodeType : int32_t { Unknown = 0, Server = 1, Client = 2 };
enum class NodeTag : int32_t { Untagged = 0 };

class Node;
using ReceiveMessageCallbackList = CallbackList<Node&, const NetworkEventArgs&>;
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
  // Invokes OnReceiveMessageEvent with (this node, args).
  virtual void OnReceiveMessage(const NetworkEventArgs& args);

  ReceiveMessageCallbackList OnReceiveMessageEvent;

  Network& GetNetwork() { return *_network; }
  MessageProcessor& GetMessageProcessor() { return *_messageProcessor; }

 protected:
  // Hands every queued event to its handler until the queue is empty: Accept, Connect,
  // ConnectFailed, Disconnect and Close to the network's callback lists, Receive to
  // OnReceiveMessage; anything else is dropped. A network queues only its own side's kinds
  // (a client's no Accept, a server's no Connect or ConnectFailed).
  void DeliverQueuedEvents();

  // The network is declared last so that it dies first: its threads stop before the
  // processor and the subscribers go.
  std::shared_ptr<MessageProcessor> _messageProcessor;
  std::unique_ptr<Network> _network;

 private:
  // OnReceiveMessageEvent's callbacks for the frames of one Update, looked up once.
  ReceiveMessageCallbackList::Caller _receiveCaller{OnReceiveMessageEvent};
};

class ClientNode : public Node {
 public:
  // ClientSettings(2, 8192, ip, port, 0). A non-numeric address raises engine::ArgumentError.
  ClientNode(const std::string& ip, int port);
  ~ClientNode() override;

  NodeType GetNodeType() const override { return NodeType::Client; }
  // Subscribes OnConnect, OnConnectFailed, OnDisconnect and OnClose (as overridden) to the
  // network's lists, then initialises the network.
  void Init() override;
  // Starts a connection attempt unless one is in progress.
  void Start() override;
  // Drains every queued event (DeliverQueuedEvents): Connect, ConnectFailed, Disconnect and
  // Close go to the network's callback lists, Receive to OnReceiveMessage.
  void Update() override;

  bool TrySetConnectingFlag();
  bool IsConnecting() const { return _connectingFlag.load() == 1; }
  void ResetConnectingFlag() { _connectingFlag.exchange(0); }
  // Closes the socket held, if any; the next Update then delivers Disconnect and Close.
  void Disconnect();

  virtual void OnConnect(Network& network, const NetworkEventArgs& args);
  virtual void OnConnectFailed(Network& network, const NetworkEventArgs& args);
  virtual void OnDisconnect(Network& network, const NetworkEventArgs& args);
  virtual void OnClose(Network& network, const NetworkEventArgs& args);

  const ClientSettings& Settings() const { return _settings; }
  const SocketPtr& CurrentSocket() const { return _socket; }

 protected:
  ClientSettings _settings;
  std::atomic<int> _connectingFlag{0};
  SocketPtr _socket;

 private:
  std::vector<int> _subscriptions;
};

// A client with a sending thread: the game connection.
class GameClient : public ClientNode {
 public:
  GameClient(const std::string& ip, int port, int sendingMessageInterval);
  // ClientNode::Init, then the sending thread starts.
  void Init() override;
  // Queues `message` for whatever socket the node holds now (none included: the sending
  // thread then drops it).
  void Send(std::vector<uint8_t> message);
};

// Accepts many connections; has no sending side.
class ServerNode : public Node {
 public:
  // ServerSettings(100, 50, 8192, port, 100). Port 0 takes any free port (see Port()).
  explicit ServerNode(int port);
  ~ServerNode() override;

  NodeType GetNodeType() const override { return NodeType::Server; }
  // Subscribes OnAccept, OnDisconnect and OnClose, then initialises the network and listens.
  void Init() override;
  // Drains every queued event (DeliverQueuedEvents): Accept, Disconnect and Close to the
  // network's callback lists, Receive to OnReceiveMessage.
  void Update() override;
  void Disconnect(const SocketPtr& socket);

  virtual void OnAccept(Network& network, const NetworkEventArgs& args);
  virtual void OnDisconnect(Network& network, const NetworkEventArgs& args);
  virtual void OnClose(Network& network, const NetworkEventArgs& args);

  const ServerSettings& Settings() const { return _settings; }
  // The listening port (0 until Init has bound it).
  int Port() const { return _network->LocalPort(); }

 protected:
  ServerSettings _settings;

 private:
  std::vector<int> _subscriptions;
};

}  // namespace Net::Sockets
