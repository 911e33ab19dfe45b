// A game client node for the transport tests, with a record of everything it saw, and the
// frame writer those tests feed it with.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/testing/Wait.h"
#include "net/sockets/Node.h"
#include "net/tests/NetPeers.h"

namespace keel::nettest {

// Length prefix (big-endian) and payload.
inline std::vector<uint8_t> Frame(const std::vector<uint8_t>& payload) {
  const auto n = static_cast<uint32_t>(payload.size());
  std::vector<uint8_t> out(4 + payload.size());
  out[0] = static_cast<uint8_t>(n >> 24);
  out[1] = static_cast<uint8_t>(n >> 16);
  out[2] = static_cast<uint8_t>(n >> 8);
  out[3] = static_cast<uint8_t>(n);
  std::copy(payload.begin(), payload.end(), out.begin() + 4);
  return out;
}

// `n` bytes of a pattern that differs with `seed`.
inline std::vector<uint8_t> Filled(size_t n, int seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + static_cast<size_t>(seed));
  return b;
}

// A game client on 127.0.0.1:port with a record of everything its node saw, in order.
struct SocketClient {
  using Network = Net::Sockets::Network;
  using NetworkEventArgs = Net::Sockets::NetworkEventArgs;

  explicit SocketClient(int port) : node("127.0.0.1", port, 10) {
    node.Init();
    Network& n = node.GetNetwork();
    n.OnConnectEvent.Add(
        [this](Network&, const NetworkEventArgs&) { events.push_back("Connect"); });
    n.OnConnectFailedEvent.Add(
        [this](Network&, const NetworkEventArgs&) { events.push_back("ConnectFailed"); });
    n.OnDisconnectEvent.Add(
        [this](Network&, const NetworkEventArgs&) { events.push_back("Disconnect"); });
    n.OnCloseEvent.Add([this](Network&, const NetworkEventArgs&) { events.push_back("Close"); });
    node.OnReceiveMessageEvent.Add([this](Net::Sockets::Node&, const NetworkEventArgs& a) {
      events.push_back("Receive");
      received.emplace_back(a.Payload().begin(), a.Payload().end());
    });
  }
  bool Pump(const std::function<bool()>& done,
            std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    return keel::testing::PumpUntil([&] { node.Update(); }, done, limit);
  }
  bool Saw(const std::string& e) const {
    return std::find(events.begin(), events.end(), e) != events.end();
  }
  bool Connect() {
    node.Start();
    return Pump([&] { return Saw("Connect") || Saw("ConnectFailed"); }) && Saw("Connect");
  }

  Net::Sockets::GameClient node;
  std::vector<std::string> events;
  std::vector<std::vector<uint8_t>> received;
};

}  // namespace keel::nettest
