// GameClientProxy: the session's socket client. It reports the outcome of its connection to
// the session as GameSessionState values: CONNECTED on connect, CONNECT_FAILED when the attempt
// fails, DISCONNECT when the connection ends. A Close changes no state.
#pragma once

#include <string>

#include "net/session/GameSessionState.h"
#include "net/sockets/CallbackList.h"
#include "net/sockets/Node.h"

class GameClientProxy : public Net::Sockets::GameClient {
 public:
  using GameSessionStateChangedList = Net::CallbackList<GameSessionState>;

  GameClientProxy(const std::string& ip, int port, int sendingMessageInterval)
      : GameClient(ip, port, sendingMessageInterval) {}

  void OnConnect(Net::Sockets::Network& network,
                 const Net::Sockets::NetworkEventArgs& args) override;
  void OnConnectFailed(Net::Sockets::Network& network,
                       const Net::Sockets::NetworkEventArgs& args) override;
  void OnDisconnect(Net::Sockets::Network& network,
                    const Net::Sockets::NetworkEventArgs& args) override;

  GameSessionStateChangedList OnGameSessionStateChangedEvent;
};
