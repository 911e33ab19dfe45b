/*
 * Turns queued socket events into handler calls on the thread that calls Update. Connection events
 * go out through the network's callback lists and come back to the node's own virtual handlers,
 * which Init subscribed; received frames go straight to OnReceiveMessage. A client's handlers keep
 * two pieces of state, the current socket and the connecting flag, so both change only as Update
 * runs, apart from Start and the explicit resets. Init must come before Start, since it subscribes
 * the handlers and initialises the network.
 */
#include "net/sockets/Node.h"

namespace Net::Sockets {

// Virtual: an override that does not call this one keeps frames from the subscribers.
void Node::OnReceiveMessage(const NetworkEventArgs& args) {
  _receiveCaller(*this, args);
}

void Node::DeliverQueuedEvents() {
  // Until the queue is empty, events that arrive meanwhile included.
  _messageProcessor->DeliverEvents([this](const NetworkEventArgs& e) {
    switch (e.Type) {
      case NetworkEventType::Accept:
        _network->OnAccept(e);
        break;
      case NetworkEventType::Connect:
        _network->OnConnect(e);
        break;
      case NetworkEventType::ConnectFailed:
        _network->OnConnectFailed(e);
        break;
      case NetworkEventType::Disconnect:
        _network->OnDisconnect(e);
        break;
      case NetworkEventType::Receive:
        OnReceiveMessage(e);
        break;
      case NetworkEventType::Close:
        _network->OnClose(e);
        break;
      // Unknown and Send have no handler here and are dropped.
      default:
        break;
    }
  });
  // Subscribers that were removed meanwhile are not kept alive until the next frame.
  _receiveCaller.Release();
}

// ---- ClientNode ---------------------------------------------------------------------------

ClientNode::ClientNode(const std::string& ip, int port) : _settings(2, 8192, ip, port, 0) {
  _messageProcessor = std::make_shared<MessageProcessor>();
  _network = std::make_unique<Network>(_settings, _messageProcessor);
}

ClientNode::~ClientNode() {
  // The network's threads stop here, before this node's handlers and socket go.
  _network.reset();
}

void ClientNode::Init() {
  Network& n = *_network;
  // The lambdas call virtual methods, so a subclass's overrides receive the events without
  // subscribing themselves.
  _subscriptions.push_back(
      n.OnConnectEvent.Add([this](Network& net, const NetworkEventArgs& a) { OnConnect(net, a); }));
  _subscriptions.push_back(n.OnConnectFailedEvent.Add(
      [this](Network& net, const NetworkEventArgs& a) { OnConnectFailed(net, a); }));
  _subscriptions.push_back(n.OnDisconnectEvent.Add(
      [this](Network& net, const NetworkEventArgs& a) { OnDisconnect(net, a); }));
  _subscriptions.push_back(
      n.OnCloseEvent.Add([this](Network& net, const NetworkEventArgs& a) { OnClose(net, a); }));
  n.InitClient(_settings);
}

// Test and set in one atomic step: 0 becomes 1 and the caller may connect; at 1 the exchange
// fails, the flag stays 1 and the result is false.
bool ClientNode::TrySetConnectingFlag() {
  int expected = 0;
  return _connectingFlag.compare_exchange_strong(expected, 1);
}

// The flag falls again in OnConnect or OnConnectFailed, so an override of either must call the
// base or reset it, or later Starts do nothing.
void ClientNode::Start() {
  if (TrySetConnectingFlag()) _network->Connect(_settings);
}

// The node lets go of its socket at once, while the close itself happens on the io thread. A
// second call finds no socket and does nothing.
void ClientNode::Disconnect() {
  if (_socket) {
    _network->CloseClientSocket(_socket);
    _socket.reset();
  }
}

void ClientNode::Update() {
  DeliverQueuedEvents();
}

void ClientNode::OnConnect(Network&, const NetworkEventArgs& args) {
  _socket = args.Socket;
  _connectingFlag.exchange(0);
}

void ClientNode::OnConnectFailed(Network&, const NetworkEventArgs&) {
  _socket.reset();
  _connectingFlag.exchange(0);
}

void ClientNode::OnDisconnect(Network&, const NetworkEventArgs&) {
  _socket.reset();
}

// Usually follows OnDisconnect, when the socket is already gone; resetting an empty pointer is
// harmless.
void ClientNode::OnClose(Network&, const NetworkEventArgs&) {
  _socket.reset();
}

// ---- GameClient ---------------------------------------------------------------------------

GameClient::GameClient(const std::string& ip, int port, int sendingMessageInterval)
    : ClientNode(ip, port) {
  _network->SetSendingMessageInterval(sendingMessageInterval);
}

// Send raises an error until the sending thread has been set up, so this must run before the first
// message.
void GameClient::Init() {
  ClientNode::Init();
  _network->InitSyncSendingThread();
}

void GameClient::Send(std::vector<uint8_t> message) {
  _network->Send(_socket, std::move(message));
}

// ---- ServerNode ---------------------------------------------------------------------------

ServerNode::ServerNode(int port) : _settings(100, 50, 8192, port, 100) {
  _messageProcessor = std::make_shared<MessageProcessor>();
  _network = std::make_unique<Network>(_settings, _messageProcessor);
}

// Done here because this class's own members are destroyed before the base's _network, whose
// threads would otherwise still be running.
ServerNode::~ServerNode() {
  _network.reset();
}

void ServerNode::Init() {
  Network& n = *_network;
  _subscriptions.push_back(
      n.OnAcceptEvent.Add([this](Network& net, const NetworkEventArgs& a) { OnAccept(net, a); }));
  _subscriptions.push_back(n.OnDisconnectEvent.Add(
      [this](Network& net, const NetworkEventArgs& a) { OnDisconnect(net, a); }));
  _subscriptions.push_back(
      n.OnCloseEvent.Add([this](Network& net, const NetworkEventArgs& a) { OnClose(net, a); }));
  n.InitServer(_settings);
  // A failed bind does not surface here: Listen only logs it, and Port() stays 0.
  n.Listen(_settings);
}

void ServerNode::Update() {
  DeliverQueuedEvents();
}

// A null socket is ignored here, whereas the network's call would raise an error.
void ServerNode::Disconnect(const SocketPtr& socket) {
  if (socket) _network->CloseClientSocket(socket);
}

// The base keeps no list of connections; a subclass that needs the peer's socket later takes it
// from args.Socket in OnAccept.
void ServerNode::OnAccept(Network&, const NetworkEventArgs&) {}
void ServerNode::OnDisconnect(Network&, const NetworkEventArgs&) {}
void ServerNode::OnClose(Network&, const NetworkEventArgs&) {}

}  // namespace Net::Sockets
