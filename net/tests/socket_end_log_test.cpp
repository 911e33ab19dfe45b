// Why a connection ended reaches the engine log: one line per end, with the reason, over real
// loopback connections.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine/testing/Wait.h"
#include "net/NetSettings.h"
#include "net/sockets/Network.h"
#include "net/sockets/SocketSettings.h"
#include "net/tests/HeldProcessor.h"
#include "net/tests/NetPeers.h"
#include "net/tests/SocketClient.h"

namespace connection_end_log_test {
namespace {

using Bytes = std::vector<uint8_t>;
using keel::nettest::Frame;
using keel::nettest::HeldProcessor;
using keel::nettest::Releaser;
using keel::nettest::WirePeer;
using keel::testing::PumpUntil;
using Net::Sockets::NetworkEventArgs;
using Net::Sockets::NetworkEventType;

class ConnectionEndLog : public ::testing::Test {
 protected:
  void SetUp() override {
    Net::DefineNetSettings();
    Net::Sockets::DefineSocketSettings();
  }

  // The lines that report the end of the connection to 127.0.0.1:port.
  std::vector<engine::LogCapture::Line> Ends(int port) const {
    const std::string prefix = EndPrefix(port);
    std::vector<engine::LogCapture::Line> out;
    for (const auto& line : log_.Lines()) {
      if (line.message.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
  }
  static std::string EndPrefix(int port) {
    return "net: connection to 127.0.0.1:" + std::to_string(port) + " ended: ";
  }

  engine::LogCapture log_;
};

TEST_F(ConnectionEndLog, EveryEndIsLoggedOnceWithItsReason) {
  enum class How { PeerCloses, PeerResets, LocalClose, ShutDown };
  struct Case {
    How how;
    const char* why;
    engine::LogType type;
  };
  const Case cases[] = {
      {How::PeerCloses, "closed by the peer", engine::LogType::Log},
      {How::PeerResets, "broken (Connection reset by peer)", engine::LogType::Warning},
      {How::LocalClose, "closed by this side", engine::LogType::Log},
      {How::ShutDown, "the network was shut down", engine::LogType::Log},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    log_.Clear();
    WirePeer peer;
    auto client = std::make_unique<keel::nettest::SocketClient>(peer.Port());
    ASSERT_TRUE(client->Connect());
    EXPECT_TRUE(Ends(peer.Port()).empty());
    switch (c.how) {
      case How::PeerCloses:
        peer.Hangup();
        break;
      case How::PeerResets:
        peer.Reset();
        break;
      case How::LocalClose:
        client->node.Disconnect();
        break;
      case How::ShutDown:
        break;
    }
    if (c.how != How::ShutDown) {
      ASSERT_TRUE(client->Pump([&] { return client->Saw("Close"); }));
    }
    client.reset();  // its threads are joined: every line it writes is written
    const auto ends = Ends(peer.Port());
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].message, EndPrefix(peer.Port()) + c.why);
    EXPECT_EQ(ends[0].type, c.type);
  }
}

TEST_F(ConnectionEndLog, ASendThatFindsTheConnectionGoneIsTheReason) {
  WirePeer peer;
  auto processor = std::make_shared<HeldProcessor>();
  const Net::ClientSettings settings(2, 8192, "127.0.0.1", peer.Port(), 0);
  {
    Net::Sockets::Network network(settings, processor);
    const Releaser releaser{*processor};
    network.InitClient(settings);
    network.InitSyncSendingThread();
    network.Connect(settings);
    std::vector<NetworkEventType> seen;
    Net::Sockets::SocketPtr socket;
    const auto drain = [&] {
      std::shared_ptr<NetworkEventArgs> e;
      while (processor->TryDequeueEvent(e)) {
        seen.push_back(e->Type);
        if (e->Type == NetworkEventType::Connect) socket = e->Socket;
      }
    };
    const auto count = [&](NetworkEventType t) { return std::count(seen.begin(), seen.end(), t); };
    ASSERT_TRUE(PumpUntil(drain, [&] { return socket != nullptr; }));
    peer.Write(Frame({1}));
    ASSERT_TRUE(processor->WaitHeld());
    peer.Reset();
    // The reset has reached the client's socket, whose receive is held and has not seen it.
    ASSERT_TRUE(PumpUntil([] {},
                          [&] {
                            pollfd p{socket->native_handle(), 0, 0};
                            return poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
                          }));
    network.Send(socket, Frame({2}));
    // The sending thread tells of the disconnect before it hands the reason to the io thread,
    // and a receive released in between would find only the peer's end: the receive goes on
    // once that send is over, reason handed on.
    ASSERT_TRUE(PumpUntil(drain, [&] {
      return count(NetworkEventType::Disconnect) == 1 && network.Sends().byThread == 1;
    }));
    processor->Release();
    ASSERT_TRUE(PumpUntil(drain, [&] { return count(NetworkEventType::Close) == 1; }));
  }
  const auto ends = Ends(peer.Port());
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].message.rfind(EndPrefix(peer.Port()) + "send failed (", 0), 0u)
      << ends[0].message;
  EXPECT_EQ(ends[0].type, engine::LogType::Warning);
}

}  // namespace
}  // namespace connection_end_log_test
