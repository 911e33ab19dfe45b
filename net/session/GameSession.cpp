#include "net/session/GameSession.h"

#include "bridge/LuaCaller.h"
#include "engine/core/GameContext.h"
#include "net/KeptStorage.h"
#include "net/https/Node.h"
#include "net/pb/Protocol.h"

using Net::Sockets::NetworkEventArgs;

GameSession& GameSession::Instance() {
  KEEL_ASSERT_MAIN_THREAD();
  return engine::GameSlot<GameSession>();
}

GameSession::GameSession()
    : _recvProtocolList(std::make_shared<ProtocolList>()),
      _sendProtocolList(std::make_shared<ProtocolList>()) {}

GameSession::~GameSession() {
  Shutdown();
}

void GameSession::Shutdown() {
  _clientProxy.reset();
  _httpClient.reset();
  _curState.store(GameSessionState::DEFAULT);
  std::lock_guard lock(_lock);
  _recvProtocolList->clear();
  _sendProtocolList->clear();
}

void GameSession::Login(const std::string& ip, int port, const std::string& username,
                        const std::string& password) {
  _ip = ip;
  _port = port;
  _username = username;
  _password = password;
  if (_clientProxy) {
    if (_clientProxy->IsConnecting()) return;
    _clientProxy->Disconnect();
    _clientProxy->ResetConnectingFlag();
  }
  auto client = std::make_shared<GameClientProxy>(ip, port, kSendingMessageInterval);
  client->Init();
  const GameClientProxy* self = client.get();
  client->OnReceiveMessageEvent.Add([this](Net::Sockets::Node& node, const NetworkEventArgs& args) {
    // Frames still queued by an abandoned client are not delivered.
    if (&node == _clientProxy.get()) Append(CS2LuaProtocol::kSocketFrame, args.Payload());
  });
  client->OnGameSessionStateChangedEvent.Add(
      [this, self](GameSessionState state) { OnGameSessionStateChanged(self, state); });
  // The previous client goes now, unless its own Update is running further up the stack
  // (a script logging in again from its state callback): then with that Update's last
  // reference.
  _clientProxy = std::move(client);
  _clientProxy->Start();
}

void GameSession::LoginByHttp(const std::string& ip, int port, const std::string& username,
                              const std::string& password) {
  _ip = ip;
  _port = port;
  _username = username;
  _password = password;
  auto client = std::make_shared<Net::Https::GameClient>(ip, port);
  client->Init();
  const Net::Https::GameClient* self = client.get();
  client->OnReceiveMessageEvent.Add(
      [this, self](Net::Https::Node&, const Net::RawMessage& message) {
        if (self == _httpClient.get()) Append(CS2LuaProtocol::kHttpReply, message.Data);
      });
  _httpClient = std::move(client);
  _httpClient->Start();
}

bool GameSession::IsConnecting() const {
  return _clientProxy && _clientProxy->IsConnecting();
}

void GameSession::Update() {
  // Local references keep each client alive through its own delivery, whatever the
  // callbacks do to the session's fields.
  if (std::shared_ptr<GameClientProxy> client = _clientProxy) client->Update();
  if (std::shared_ptr<Net::Https::GameClient> http = _httpClient) http->Update();
}

void GameSession::SendProtocol(int id, const std::vector<uint8_t>* message) {
  Send(PB::Protocol::SerializeWithLength(id, message));
}

void GameSession::Send(std::vector<uint8_t> message) {
  if (_curState.load() == GameSessionState::CONNECTED && _clientProxy) {
    _clientProxy->Send(std::move(message));
  }
}

void GameSession::Send(const std::string& url, const std::vector<uint8_t>* message,
                       bool isKeepSession) {
  if (std::shared_ptr<Net::Https::GameClient> http = _httpClient) {
    http->Send(url, message, isKeepSession);
  }
}

void GameSession::SendProtocolByHttp(const std::string& url, int id,
                                     const std::vector<uint8_t>* message, bool isKeepSession) {
  const std::vector<uint8_t> frame = PB::Protocol::SerializeWithLength(id, message);
  Send(url, &frame, isKeepSession);
}

void GameSession::SendHttp(const std::string& url, const std::string* param) {
  if (!param) {
    Send(url, nullptr, false);
    return;
  }
  const std::vector<uint8_t> body(param->begin(), param->end());
  Send(url, &body, false);
}

void GameSession::Close() {
  if (_clientProxy) _clientProxy->Disconnect();
}

const std::shared_ptr<GameSession::ProtocolList>& GameSession::GetProtocols() {
  // The list of a burst shrinks back once the calls after it hand out far fewer messages.
  Net::ClearKeepingWhatIsUsed(*_sendProtocolList, kKeptProtocols);
  {
    std::lock_guard lock(_lock);
    std::swap(_recvProtocolList, _sendProtocolList);
  }
  return _sendProtocolList;
}

void GameSession::ClearReceivedProtocols() {
  std::lock_guard lock(_lock);
  _recvProtocolList->clear();
}

void GameSession::Append(int id, std::span<const uint8_t> data) {
  // The scripts keep what they fetch: the bytes are copied out of the receive they came in.
  auto protocol =
      std::make_shared<CS2LuaProtocol>(id, std::vector<uint8_t>(data.begin(), data.end()));
  std::lock_guard lock(_lock);
  _recvProtocolList->push_back(std::move(protocol));
}

void GameSession::OnGameSessionStateChanged(const GameClientProxy* from, GameSessionState state) {
  if (from != _clientProxy.get()) return;  // an abandoned client
  _curState.store(state);
  StateChangedEvent.Invoke(state);
  LuaCaller::Instance().CallGameSessionStateChanged(static_cast<int>(_curState.load()));
}
