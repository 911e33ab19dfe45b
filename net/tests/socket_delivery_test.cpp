// How a node hands out what its network queued: every event in the order in which it was
// queued, each with its own connection, frames of many receives as views into one batch, and
// handlers that drain again, clear the queue or change the subscribers halfway through.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "net/sockets/AsyncUserToken.h"
#include "net/sockets/Node.h"
#include "net/tests/SocketClient.h"

// A namespace of its own: the jumbo build puts this file beside others with their own helpers.
namespace socket_delivery_test {
namespace {

using namespace Net;
using namespace Net::Sockets;
using Bytes = std::vector<uint8_t>;
using keel::nettest::Filled;
using keel::nettest::Frame;

// What one handler call saw.
struct Seen {
  std::string type;
  SocketPtr socket;
  Bytes payload;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << s.type << " (" << s.payload.size() << " bytes)";
}

// The bytes of one connection, fed to a processor receive by receive as its io thread would.
struct Stream {
  Stream(asio::io_context& io, int frames, int seed) : socket(std::make_shared<Socket>(io)) {
    token->SetSocket(socket);
    for (int i = 0; i < frames; ++i) {
      // Sizes from nothing to a few receives long, so that frames end anywhere.
      const size_t size = static_cast<size_t>((i * 977 + seed * 31) % (i % 7 == 0 ? 20000 : 300));
      payloads.push_back(Filled(size, i + seed));
      const Bytes f = Frame(payloads.back());
      bytes.insert(bytes.end(), f.begin(), f.end());
      ends.push_back(bytes.size());
    }
  }
  bool Done() const { return fed == bytes.size(); }
  // Feeds the next receive of up to `size` bytes; the frames it completes join `expected`.
  void Feed(MessageProcessor& processor, size_t size, std::vector<Seen>& expected) {
    const size_t n = std::min(size, bytes.size() - fed);
    ASSERT_TRUE(processor.ReceiveBytes(token, bytes.data() + fed, static_cast<int>(n)));
    fed += n;
    for (; next < ends.size() && ends[next] <= fed; ++next) {
      expected.push_back({"Receive", token->Socket(), payloads[next]});
    }
  }

  SocketPtr socket;
  std::shared_ptr<AsyncUserToken> token = std::make_shared<AsyncUserToken>();
  std::vector<Bytes> payloads;
  Bytes bytes;
  std::vector<size_t> ends;  // where each frame's last byte lies, plus one
  size_t fed = 0;
  size_t next = 0;  // the first frame not yet complete
};

// A client node whose queue the test fills by hand, with a record of what its handlers saw.
struct Recorder {
  Recorder() {
    node.Init();
    Network& n = node.GetNetwork();
    const auto record = [this](const char* type) {
      return [this, type](Network&, const NetworkEventArgs& a) {
        seen.push_back({type, a.Socket, {}});
      };
    };
    n.OnConnectEvent.Add(record("Connect"));
    n.OnDisconnectEvent.Add(record("Disconnect"));
    n.OnCloseEvent.Add(record("Close"));
    node.OnReceiveMessageEvent.Add([this](Node&, const NetworkEventArgs& a) {
      seen.push_back({"Receive", a.Socket, Bytes(a.Payload().begin(), a.Payload().end())});
    });
  }
  MessageProcessor& Processor() { return node.GetMessageProcessor(); }

  ClientNode node{"127.0.0.1", 1};
  std::vector<Seen> seen;
};

TEST(SocketDelivery, EveryEventComesOutInTheOrderItWasQueuedWithItsOwnConnection) {
  // The same queue drained by the node's Update, and record by record.
  for (const bool byRecord : {false, true}) {
    SCOPED_TRACE(byRecord ? "record by record" : "Update");
    asio::io_context io;
    Recorder r;
    MessageProcessor& p = r.Processor();
    Stream a(io, 300, 1);
    Stream b(io, 200, 2);
    std::vector<Seen> expected;
    p.EnqueueEvent(NetworkEventType::Connect, a.token);
    expected.push_back({"Connect", a.socket, {}});
    // Receives of two connections in turn, of sizes that split frames everywhere.
    for (size_t i = 0; !a.Done() || !b.Done(); ++i) {
      if (!a.Done()) a.Feed(p, 1 + i * 613 % 9000, expected);
      if (!b.Done()) b.Feed(p, 1 + i * 389 % 5000, expected);
      if (i == 20) {
        // A record queued whole, between the frames.
        p.EnqueueEvent(std::make_shared<NetworkEventArgs>(
            NetworkEventType::Receive, b.token, std::make_shared<const RawMessage>(Bytes{7, 7})));
        expected.push_back({"Receive", b.socket, {7, 7}});
      }
    }
    // The connection's token moves to another socket: its later frames carry that one.
    const auto moved = std::make_shared<Socket>(io);
    a.token->SetSocket(moved);
    const Bytes last = Frame({1, 2, 3});
    ASSERT_TRUE(p.ReceiveBytes(a.token, last.data(), static_cast<int>(last.size())));
    expected.push_back({"Receive", moved, {1, 2, 3}});
    p.EnqueueEvent(NetworkEventType::Disconnect);
    p.EnqueueEvent(NetworkEventType::Close);
    expected.push_back({"Disconnect", nullptr, {}});
    expected.push_back({"Close", nullptr, {}});
    EXPECT_EQ(p.CatchedEventCounts(), static_cast<int>(expected.size()));

    if (byRecord) {
      std::shared_ptr<NetworkEventArgs> e;
      while (p.TryDequeueEvent(e)) {
        const std::span<const uint8_t> payload = e->Payload();
        r.seen.push_back(
            {NetworkEventTypeName(e->Type), e->Socket, Bytes(payload.begin(), payload.end())});
      }
    } else {
      r.node.Update();
    }
    EXPECT_EQ(p.CatchedEventCounts(), 0);
    ASSERT_EQ(r.seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(r.seen[i], expected[i]) << i;
  }
}

TEST(SocketDelivery, AHandlerThatDrainsAgainKeepsItsPayloadAndNothingIsLostOrRepeated) {
  asio::io_context io;
  Recorder r;
  MessageProcessor& p = r.Processor();
  Stream first(io, 40, 3);
  std::vector<Seen> expected;
  first.Feed(p, first.bytes.size(), expected);
  Stream later(io, 40, 4);
  Stream after(io, 40, 5);
  bool checked = false;
  r.node.OnReceiveMessageEvent.Add([&](Node&, const NetworkEventArgs& a) {
    if (r.seen.size() == 41) after.Feed(p, after.bytes.size(), expected);  // later's first
    if (r.seen.size() != 3 || checked) return;
    checked = true;
    const std::span<const uint8_t> view = a.Payload();
    const Bytes copy(view.begin(), view.end());
    // More arrives meanwhile, and the handler drains again from inside its own call; more
    // arrives while later frames are handed out, wherever that happens.
    later.Feed(p, later.bytes.size(), expected);
    r.node.Update();
    EXPECT_TRUE(Bytes(view.begin(), view.end()) == copy);  // its view still holds its frame
  });
  r.node.Update();
  EXPECT_TRUE(checked);
  EXPECT_EQ(r.seen, expected);
  EXPECT_EQ(p.CatchedEventCounts(), 0);
}

TEST(SocketDelivery, SubscribersChangedDuringABatchCountFromTheNextFrame) {
  asio::io_context io;
  Recorder r;
  Stream s(io, 6, 5);
  std::vector<Seen> expected;
  s.Feed(r.Processor(), s.bytes.size(), expected);
  int quitter = 0, latecomer = 0;
  auto held = std::make_shared<int>(0);  // what the quitting subscriber keeps alive
  int quitterId = 0;
  quitterId = r.node.OnReceiveMessageEvent.Add([&, held](Node&, const NetworkEventArgs&) {
    if (++quitter == 2) r.node.OnReceiveMessageEvent.Remove(quitterId);
  });
  r.node.OnReceiveMessageEvent.Add([&](Node&, const NetworkEventArgs&) {
    if (r.seen.size() == 3) {
      r.node.OnReceiveMessageEvent.Add([&](Node&, const NetworkEventArgs&) { ++latecomer; });
    }
  });
  const std::weak_ptr<int> watch = held;
  held.reset();
  r.node.Update();
  EXPECT_EQ(r.seen.size(), 6u);
  EXPECT_EQ(quitter, 2);
  EXPECT_EQ(latecomer, 3);       // frames 4 to 6
  EXPECT_TRUE(watch.expired());  // the removed subscriber is let go by the end of the Update

  // One removed between two Updates goes at once, not with the next frame.
  auto kept = std::make_shared<int>(0);
  const std::weak_ptr<int> watchKept = kept;
  const int id = r.node.OnReceiveMessageEvent.Add([kept](Node&, const NetworkEventArgs&) {});
  kept.reset();
  const Bytes one = Frame({1});
  ASSERT_TRUE(r.Processor().ReceiveBytes(s.token, one.data(), static_cast<int>(one.size())));
  r.node.Update();
  EXPECT_FALSE(watchKept.expired());
  r.node.OnReceiveMessageEvent.Remove(id);
  EXPECT_TRUE(watchKept.expired());
}

TEST(SocketDelivery, ClearingTheQueueFromAHandlerDropsTheRestAndLaterEventsStillCome) {
  asio::io_context io;
  Recorder r;
  MessageProcessor& p = r.Processor();
  Stream s(io, 5, 6);
  std::vector<Seen> expected;
  s.Feed(p, s.bytes.size(), expected);
  p.EnqueueEvent(NetworkEventType::Close);
  r.node.OnReceiveMessageEvent.Add([&](Node&, const NetworkEventArgs&) {
    if (r.seen.size() == 2) p.ClearEvents();
  });
  r.node.Update();
  EXPECT_EQ(r.seen, (std::vector<Seen>{expected[0], expected[1]}));
  EXPECT_EQ(p.CatchedEventCounts(), 0);
  p.EnqueueEvent(NetworkEventType::Close);
  r.node.Update();
  ASSERT_EQ(r.seen.size(), 3u);
  EXPECT_EQ(r.seen[2].type, "Close");
}

TEST(SocketDelivery, DeliveredEventsNoLongerHoldTheirConnection) {
  asio::io_context io;
  Recorder r;
  Stream s(io, 50, 7);
  std::vector<Seen> expected;
  const long alone = s.socket.use_count();
  r.Processor().EnqueueEvent(NetworkEventType::Connect, s.token);
  s.Feed(r.Processor(), s.bytes.size(), expected);
  r.Processor().EnqueueEvent(NetworkEventType::Disconnect);  // the node lets its socket go
  EXPECT_GT(s.socket.use_count(), alone);
  r.node.Update();
  EXPECT_EQ(r.seen.size(), expected.size() + 2);
  r.seen.clear();  // what the test itself kept
  expected.clear();
  EXPECT_EQ(s.socket.use_count(), alone);
}

}  // namespace
}  // namespace socket_delivery_test
