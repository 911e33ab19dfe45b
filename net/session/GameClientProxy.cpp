/*
 * Each override runs the base handler first, then passes the matching state to the subscribers.
 */
#include "net/session/GameClientProxy.h"

using Net::Sockets::Network;
using Net::Sockets::NetworkEventArgs;

void GameClientProxy::OnConnect(Network& network, const NetworkEventArgs& args) {
  GameClient::OnConnect(network, args);
  // Nothing follows the subscribers here, since one may log in again and make the session replace
  // this client.
  OnGameSessionStateChangedEvent.Invoke(GameSessionState::CONNECTED);
}

void GameClientProxy::OnConnectFailed(Network& network, const NetworkEventArgs& args) {
  GameClient::OnConnectFailed(network, args);
  OnGameSessionStateChangedEvent.Invoke(GameSessionState::CONNECT_FAILED);
}

void GameClientProxy::OnDisconnect(Network& network, const NetworkEventArgs& args) {
  GameClient::OnDisconnect(network, args);
  OnGameSessionStateChangedEvent.Invoke(GameSessionState::DISCONNECT);
}
