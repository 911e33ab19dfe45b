// GameSession: the one object through which the scripts reach the game server. It opens the
// socket connection (GameClientProxy) or an HTTP client, frames and sends what the scripts
// give it, collects every received message as a CS2LuaProtocol, and reports connection state
// changes to "_G.OnSessionStateChanged" through LuaCaller. Main thread only: the scripts call
// Update each frame, and that call delivers received messages and state changes.
//
// A new Login abandons the previous socket client: its socket is closed, nothing more of it
// is delivered, and it is destroyed (its threads joined, its memory freed) as soon as no
// delivery of its own is running, so a script may log in again from inside its state callback.
//
// The host never logs Password, login tokens or message contents.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/session/CS2LuaProtocol.h"
#include "net/session/GameClientProxy.h"
#include "net/session/GameSessionState.h"
#include "net/sockets/CallbackList.h"

namespace Net::Https {
class GameClient;
}

class GameSession {
 public:
  using ProtocolList = std::vector<std::shared_ptr<CS2LuaProtocol>>;
  static constexpr int kSendingMessageInterval = 10;
  // Entries of a fetched-messages list that its storage always keeps.
  static constexpr size_t kKeptProtocols = 64;

  // The current game's session, created on first use; it lives as long as its game and, at
  // the game's end, closes its connection and joins its threads.
  static GameSession& Instance();

  GameSession();
  ~GameSession();
  GameSession(const GameSession&) = delete;
  GameSession& operator=(const GameSession&) = delete;

  // Stores the four values; unless a connection attempt is in progress (then nothing more
  // happens), abandons the previous client and starts a new connection. A non-numeric
  // address raises engine::ArgumentError after the values were stored (the previous client
  // stays current, closed).
  void Login(const std::string& ip, int port, const std::string& username,
             const std::string& password);
  // Stores the four values and makes a new HTTP client, replacing any previous one. Sends
  // nothing.
  void LoginByHttp(const std::string& ip, int port, const std::string& username,
                   const std::string& password);

  bool IsConnecting() const;
  bool IsConnected() const { return _curState.load() == GameSessionState::CONNECTED; }

  // Delivers the socket client's queued events, then the HTTP client's replies.
  void Update();

  // Frames `message` and sends it (see Send). A null message raises
  // engine::ArgumentNullError.
  void SendProtocol(int id, const std::vector<uint8_t>* message);
  // Queues `message` unchanged, when connected; otherwise does nothing.
  void Send(std::vector<uint8_t> message);
  // Posts `message` (no body when null) to `url` and waits for the reply, when LoginByHttp
  // made an HTTP client; otherwise does nothing.
  void Send(const std::string& url, const std::vector<uint8_t>* message, bool isKeepSession);
  void SendProtocolByHttp(const std::string& url, int id, const std::vector<uint8_t>* message,
                          bool isKeepSession);
  // Posts the UTF-8 bytes of `param` (no body when null) without keep-session.
  void SendHttp(const std::string& url, const std::string* param);

  // Closes the socket connection, if there is one; the next Update reports DISCONNECT.
  void Close();

  // The messages received since the previous call, in arrival order. The list is the
  // session's own: it stays as it is until the next call, which empties it (and then reuses
  // it for the messages that follow).
  const std::shared_ptr<ProtocolList>& GetProtocols();
  // Drops the messages received and not yet fetched.
  void ClearReceivedProtocols();

  const std::string& Ip() const { return _ip; }
  void SetIp(std::string v) { _ip = std::move(v); }
  int Port() const { return _port; }
  void SetPort(int v) { _port = v; }
  const std::string& Username() const { return _username; }
  void SetUsername(std::string v) { _username = std::move(v); }
  // Kept for the scripts only: never sent, shown or written by the host.
  const std::string& Password() const { return _password; }
  void SetPassword(std::string v) { _password = std::move(v); }
  const std::string& ServerName() const { return _serverName; }
  void SetServerName(std::string v) { _serverName = std::move(v); }

  // ---- host side ----
  GameSessionState CurrentState() const { return _curState.load(); }
  // Host observers of state changes (after the state is stored, before the scripts hear).
  Net::CallbackList<GameSessionState> StateChangedEvent;
  const std::shared_ptr<GameClientProxy>& ClientProxy() const { return _clientProxy; }
  const std::shared_ptr<Net::Https::GameClient>& HttpClient() const { return _httpClient; }
  // Drops both clients now (their threads joined) and every message, and goes back to
  // DEFAULT: the end of the process, or of a test.
  void Shutdown();

 private:
  void OnGameSessionStateChanged(const GameClientProxy* from, GameSessionState state);
  void Append(int id, std::span<const uint8_t> data);

  std::string _ip;
  int _port = 0;
  std::string _username;
  std::string _password;
  std::string _serverName;

  std::shared_ptr<GameClientProxy> _clientProxy;
  std::shared_ptr<Net::Https::GameClient> _httpClient;
  std::atomic<GameSessionState> _curState{GameSessionState::DEFAULT};
  std::mutex _lock;  // the two lists
  std::shared_ptr<ProtocolList> _recvProtocolList;
  std::shared_ptr<ProtocolList> _sendProtocolList;
};
