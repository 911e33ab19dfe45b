// The socket transport and nodes over real loopback connections: socat as an echo peer, the
// server node, and raw listeners for peers that misbehave.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine/testing/Ports.h"
#include "engine/testing/Wait.h"
#include "net/NetSettings.h"
#include "net/sockets/Node.h"
#include "net/sockets/SocketSettings.h"
#include "net/tests/NetPeers.h"
#include "net/tests/SocketClient.h"

namespace Net::Sockets {
namespace {

using Bytes = std::vector<uint8_t>;
using keel::testing::PumpUntil;
using namespace std::chrono_literals;

using keel::nettest::Filled;
using keel::nettest::Frame;
using Client = keel::nettest::SocketClient;

// Defines the settings before each test body runs. The log capture belongs to the fixture, so it
// outlives the clients and servers local to a test, whose threads may still log while they are
// being destroyed.
class SocketTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    DefineNetSettings();
    DefineSocketSettings();
  }
  engine::LogCapture log_;
};

TEST_F(SocketTransport, EchoRoundTripOfEveryFrameSize) {
  keel::nettest::SocatEcho echo;
  Client c(echo.Port());
  ASSERT_TRUE(c.Connect());
  EXPECT_FALSE(c.node.IsConnecting());
  EXPECT_NE(c.node.CurrentSocket(), nullptr);
  // The sizes go around the 8192-byte receive slice, one below and one above, and end with the
  // largest payload that fits the limit of 10485760 together with its four length bytes.
  const size_t sizes[] = {0, 1, 3, 100, 8191, 8192, 8193, 65536, 1 << 20, 10485760 - 4};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const Bytes payload = Filled(size, static_cast<int>(size));
    // Emptied in each round, so that the count of one below speaks of this size alone.
    c.received.clear();
    c.node.Send(Frame(payload));
    ASSERT_TRUE(c.Pump([&] { return !c.received.empty(); }, 30000ms));
    ASSERT_EQ(c.received.size(), 1u);
    EXPECT_TRUE(c.received[0] == payload);
  }
}

TEST_F(SocketTransport, ManyFramesBackToBackArriveInOrder) {
  keel::nettest::SocatEcho echo;
  Client c(echo.Port());
  ASSERT_TRUE(c.Connect());
  constexpr int kFrames = 3000;
  // All frames are sent without an Update in between, and their sizes run from 0 to 699, so a
  // single receive can hold many frames or end inside one.
  for (int i = 0; i < kFrames; ++i) c.node.Send(Frame(Filled(static_cast<size_t>(i % 700), i)));
  ASSERT_TRUE(c.Pump([&] { return c.received.size() == kFrames; }, 30000ms));
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_TRUE(c.received[static_cast<size_t>(i)] == Filled(static_cast<size_t>(i % 700), i)) << i;
  }
}

TEST_F(SocketTransport, RefusedConnectionEndsConnectingAndMayBeRetried) {
  const int port = keel::testing::FreePort();
  Client c(port);
  EXPECT_FALSE(c.node.IsConnecting());
  c.node.Start();
  EXPECT_TRUE(c.node.IsConnecting());
  ASSERT_TRUE(c.Pump([&] { return c.Saw("ConnectFailed"); }));
  EXPECT_FALSE(c.node.IsConnecting());
  EXPECT_EQ(c.node.CurrentSocket(), nullptr);
  c.node.Start();
  EXPECT_TRUE(c.node.IsConnecting());
  // Counts the failures instead of asking Saw, which has been true since the first attempt.
  ASSERT_TRUE(
      c.Pump([&] { return std::count(c.events.begin(), c.events.end(), "ConnectFailed") == 2; }));
  EXPECT_FALSE(c.node.IsConnecting());
  const std::string why =
      "net: cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused";
  // Only lines equal to the whole message count, so a second report of one attempt would make the
  // total 3.
  size_t lines = 0;
  for (const auto& line : log_.Lines()) lines += line.message == why ? 1 : 0;
  EXPECT_EQ(lines, 2u);  // one per attempt
  EXPECT_TRUE(log_.Contains(engine::LogType::Warning, why));
}

TEST_F(SocketTransport, ConnectAttemptHasATimeLimit) {
  // A listener whose accept queue is full drops further connection requests, so a connect to
  // it waits until our limit ends it.
  const keel::testing::FullListener listener;
  const int port = listener.Port();
  engine::Settings::Set("net.connect_timeout_ms", "300");
  Client c(port);
  c.node.Start();
  // The wait ends on either outcome, so an unexpected connection fails the test at once and not
  // after ten seconds.
  ASSERT_TRUE(c.Pump([&] { return c.Saw("ConnectFailed") || c.Saw("Connect"); }, 10000ms));
  EXPECT_TRUE(c.Saw("ConnectFailed"));
  EXPECT_FALSE(c.node.IsConnecting());
  EXPECT_TRUE(log_.Contains(
      engine::LogType::Warning,
      "net: connecting to 127.0.0.1:" + std::to_string(port) + " timed out after 300 ms"));
}

TEST_F(SocketTransport, AConnectThatCannotStartFailsAtOnce) {
  // A port that no socket can connect to: the attempt fails in the connect call itself.
  Client c(0);
  c.node.Start();
  ASSERT_TRUE(c.Pump([&] { return c.Saw("ConnectFailed"); }));
  EXPECT_FALSE(c.node.IsConnecting());
  // The text stops before the reason, which is left unchecked.
  EXPECT_TRUE(log_.Contains(engine::LogType::Warning, "net: cannot connect to 127.0.0.1:0: "));
}

TEST_F(SocketTransport, LocalDisconnectDeliversDisconnectThenClose) {
  keel::nettest::SocatEcho echo;
  Client c(echo.Port());
  ASSERT_TRUE(c.Connect());
  c.node.Disconnect();
  // The node lets go of the socket within Disconnect itself; the two events follow only when the
  // client is pumped.
  EXPECT_EQ(c.node.CurrentSocket(), nullptr);
  ASSERT_TRUE(c.Pump([&] { return c.Saw("Close"); }));
  EXPECT_EQ(c.events, (std::vector<std::string>{"Connect", "Disconnect", "Close"}));
  c.node.Disconnect();  // nothing held: nothing happens
  // Both records are idle again once Close is delivered, so the ended connection keeps none of
  // them.
  EXPECT_EQ(c.node.GetNetwork().IdleRecords(), 2);
}

TEST_F(SocketTransport, SendingBeforeTheFirstConnectionIsDropped) {
  keel::nettest::SocatEcho echo;
  Client c(echo.Port());
  c.node.Send(Frame({1}));
  c.node.Send(Frame({2}));
  // Waits until both messages have left the queue before connecting. If they were still queued
  // when the connection opened, the test could not tell a dropped message from a late one.
  ASSERT_TRUE(PumpUntil([] {}, [&] { return c.node.GetNetwork().QueuedMessages() == 0; }));
  ASSERT_TRUE(c.Connect());
  c.node.Send(Frame({3}));
  ASSERT_TRUE(c.Pump([&] { return !c.received.empty(); }));
  EXPECT_EQ(c.received, (std::vector<Bytes>{{3}}));
  EXPECT_THROW(c.node.GetNetwork().Send(nullptr, std::shared_ptr<const RawMessage>()),
               engine::ArgumentNullError);
  EXPECT_THROW(c.node.GetNetwork().CloseClientSocket(SocketPtr()), engine::ArgumentNullError);
}

// The client is never started: events are put into its processor by hand, and a single Update has
// to work through all of them. The Accept and Send records are taken off the queue too, but no
// handler hears of them.
TEST_F(SocketTransport, UpdateDeliversQueuedEventsInOrderAndDropsForeignKinds) {
  Client c(keel::testing::FreePort());
  MessageProcessor& p = c.node.GetMessageProcessor();
  asio::io_context io;
  auto token = std::make_shared<AsyncUserToken>();
  auto socket = std::make_shared<Socket>(io);
  token->SetSocket(socket);
  // Tells whether the handler ran at all. A null `socketAtReceive` alone could also mean that it
  // ran and found no socket.
  const SocketPtr* seenAtReceive = nullptr;
  SocketPtr socketAtReceive;
  c.node.OnReceiveMessageEvent.Add([&](Node& n, const NetworkEventArgs&) {
    // The socket is asked for inside the handler, so it is there only if the Connect queued ahead
    // was fully handled before this Receive was delivered.
    socketAtReceive = static_cast<ClientNode&>(n).CurrentSocket();
    seenAtReceive = &socketAtReceive;
  });
  auto msg = std::make_shared<const RawMessage>(Bytes{7});
  p.EnqueueEvent(std::make_shared<NetworkEventArgs>(NetworkEventType::Accept, token, nullptr));
  p.EnqueueEvent(std::make_shared<NetworkEventArgs>(NetworkEventType::Connect, token, nullptr));
  p.EnqueueEvent(std::make_shared<NetworkEventArgs>(NetworkEventType::Receive, token, msg));
  p.EnqueueEvent(std::make_shared<NetworkEventArgs>(socket, msg));  // a Send record
  p.EnqueueEvent(std::make_shared<NetworkEventArgs>(NetworkEventType::Receive, token, msg));
  c.node.Update();
  EXPECT_EQ(p.CatchedEventCounts(), 0);
  EXPECT_EQ(c.events, (std::vector<std::string>{"Connect", "Receive", "Receive"}));
  ASSERT_NE(seenAtReceive, nullptr);
  EXPECT_EQ(socketAtReceive, socket);
  EXPECT_THROW(p.EnqueueEvent(nullptr), engine::ArgumentNullError);
}

// A raw peer: accepts one connection and writes `bytes`, then keeps it open until destroyed.
class RawPeer {
 public:
  // Listening starts before the thread does, so Port() is valid once the constructor returns, and
  // a client may connect before accept is reached: the kernel holds the connection until then.
  explicit RawPeer(Bytes bytes, bool read = true) {
    listener_ = keel::testing::ListenOnLoopback(&port_);
    thread_ = std::thread([this, bytes = std::move(bytes), read] {
      fd_ = accept(listener_, nullptr, nullptr);
      if (fd_ < 0) return;
      // The `!` uses the result, which a cast to void alone does not do for GCC's unused-result
      // warning.
      if (!bytes.empty()) (void)!write(fd_, bytes.data(), bytes.size());
      accepted_ = true;
      // Without reading, the thread ends here but the socket stays open, so the client's bytes
      // pile up in the socket buffers until its writes can go no further.
      if (!read) return;
      char buf[4096];
      // What arrives is thrown away; the loop ends when either side shuts the connection down or
      // it fails.
      while (recv(fd_, buf, sizeof buf, 0) > 0) {
      }
    });
  }
  // The shutdowns come first, to wake a thread waiting in accept, recv or write. The descriptors
  // are closed only after the join, since a closed number can be given to another socket while the
  // thread still uses it.
  ~RawPeer() {
    shutdown(listener_, SHUT_RDWR);
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    thread_.join();
    if (fd_ >= 0) close(fd_);
    close(listener_);
  }
  int Port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  // Written by the peer's thread and read by the destructor, hence atomic; -1 until a connection
  // has been accepted.
  std::atomic<int> fd_{-1};
  std::atomic<bool> accepted_{false};
  std::thread thread_;
};

TEST_F(SocketTransport, AFramingErrorReportsDisconnectBeforeCloseAndLogsItsKind) {
  // A text that is easy to find, delivered as a good payload ahead of the error: no log line may
  // contain it.
  const std::string secret = "secret-payload";
  Bytes goodThenBad = Frame(Bytes(secret.begin(), secret.end()));
  goodThenBad.insert(goodThenBad.end(), {0xff, 0xff, 0xff, 0xff});
  struct Case {
    Bytes bytes;
    size_t good;  // frames delivered before the error
    std::string why;
  };
  // The reported size includes the length bytes: 00 a0 00 01 is 10485761, and 4 more make the
  // 10485765 of the message. 80 00 00 00 is the lowest 32-bit value, and four ff bytes read as -1.
  const Case cases[] = {
      {{0x80, 0, 0, 0}, 0, "negative frame length -2147483648"},
      {{0x00, 0xa0, 0x00, 0x01}, 0, "a frame of 10485765 bytes is above the limit of 10485760"},
      {goodThenBad, 1, "negative frame length -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Lines of the case before would otherwise be searched and counted again.
    log_.Clear();
    int port = 0;
    {
      RawPeer peer(c.bytes);
      port = peer.Port();
      // Declared after the peer and so destroyed before it: the client's threads end while the
      // peer still exists.
      Client client(port);
      ASSERT_TRUE(client.Connect());
      ASSERT_TRUE(client.Pump([&] { return client.Saw("Close"); }));
      EXPECT_EQ(client.received.size(), c.good);
      std::vector<std::string> expected = {"Connect"};
      if (c.good) expected.push_back("Receive");
      expected.insert(expected.end(), {"Disconnect", "Close"});
      EXPECT_EQ(client.events, expected);
      EXPECT_EQ(client.node.CurrentSocket(), nullptr);
    }  // the client's threads are joined: every line it writes is written
    const std::string end = "net: connection to 127.0.0.1:" + std::to_string(port) + " ended: ";
    size_t ends = 0;
    for (const auto& line : log_.Lines()) {
      EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
      // A search limited to position 0 matches only lines that begin with `end`; other lines are
      // checked for the payload text alone.
      if (line.message.rfind(end, 0) != 0) continue;
      ++ends;
      EXPECT_EQ(line.message, end + "framing error, " + c.why);
      EXPECT_EQ(line.type, engine::LogType::Warning);
    }
    // One ended connection gives one line, although it is reported through both a Disconnect and a
    // Close.
    EXPECT_EQ(ends, 1u);
  }
}

TEST_F(SocketTransport, AFrameAtTheLimitFollowedAtOnceByAnotherIsDelivered) {
  // One write: however TCP splits it, the largest frame and the small one behind it share a
  // receive somewhere, and neither may cost the connection.
  const Bytes big = Filled(10485760 - 4, 5);
  const Bytes small = {0x61, 0x62, 0x63};
  Bytes both = Frame(big);
  const Bytes tail = Frame(small);
  both.insert(both.end(), tail.begin(), tail.end());
  RawPeer peer(both);
  Client c(peer.Port());
  ASSERT_TRUE(c.Connect());
  // Close also ends the wait, so a connection lost over the second frame fails quickly rather than
  // after 30 seconds.
  ASSERT_TRUE(c.Pump([&] { return c.received.size() == 2 || c.Saw("Close"); }, 30000ms));
  EXPECT_EQ(c.events, (std::vector<std::string>{"Connect", "Receive", "Receive"}));
  ASSERT_EQ(c.received.size(), 2u);
  EXPECT_TRUE(c.received[0] == big);
  EXPECT_EQ(c.received[1], small);
}

TEST_F(SocketTransport, DestroyingAClientBlockedOnAPeerThatDoesNotReadReturns) {
  RawPeer peer({}, /*read=*/false);
  // Held by pointer so that the client can be destroyed at a chosen point, while the peer is still
  // open and not reading.
  auto c = std::make_unique<Client>(peer.Port());
  ASSERT_TRUE(c->Connect());
  // Far more than the socket buffers hold: the sending thread blocks in its write.
  for (int i = 0; i < 64; ++i) c->node.Send(Frame(Bytes(1 << 20, 1)));
  ASSERT_TRUE(PumpUntil([] {}, [&] { return c->node.GetNetwork().QueuedMessages() < 64; }));
  c.reset();  // joins both threads
  // Getting here is the result: a destructor stuck behind the blocked write would never return.
  SUCCEED();
}

TEST_F(SocketTransport, SendsKeepTheirOrderWhenPartOfOneIsLeftToTheSendingThread) {
  keel::nettest::GatedPeer peer;  // reads nothing until opened
  Client c(peer.Port());
  ASSERT_TRUE(c.Connect());
  Bytes wire;  // everything sent, in order
  // Records each frame in `wire` as it is sent. Only the test's own thread calls this, so the
  // order of `wire` is the order of the Send calls.
  const auto send = [&](const Bytes& payload) {
    const Bytes f = Frame(payload);
    wire.insert(wire.end(), f.begin(), f.end());
    c.node.Send(f);
  };
  // Nothing waits: the caller writes this one whole.
  send({1, 2, 3});
  // Far more than the sockets hold while the peer reads nothing: the caller writes what
  // fits and leaves the rest to the sending thread, and all that follows queues behind it.
  send(Filled(16 << 20, 1));
  for (int i = 0; i < 300; ++i) send(Filled(static_cast<size_t>(i * 37 % 5000), i));
  // Read while the peer's gate is still shut, so the counts are settled: the 7-byte frame went out
  // whole, the 16 MiB one in part, and the 300 behind it add to neither number.
  const Network::SendCounts held = c.node.GetNetwork().Sends();
  EXPECT_EQ(held.byCaller, 1);
  EXPECT_EQ(held.partlyByCaller, 1);
  peer.Open();
  // While the peer reads, a send finds the queue empty some of the time and busy the rest.
  for (int i = 0; i < 2000; ++i) {
    // Every 200th payload is 1 MiB, ten in all, to fill the sockets again; the others stay below
    // 3000 bytes and give the queue a chance to run empty.
    send(Filled(i % 200 == 0 ? size_t{1} << 20 : static_cast<size_t>(i % 3000), i));
    c.node.Update();
  }
  // Waits for at least the expected number of bytes; surplus ones that arrived by then would make
  // the comparison below fail.
  ASSERT_TRUE(c.Pump([&] { return peer.Received() >= wire.size(); }, 60000ms));
  EXPECT_FALSE(peer.Forced());  // no send waited for the peer to read
  // Comparing the whole byte stream catches a swapped frame as well as a byte lost or sent twice
  // where the caller's part of a frame meets the thread's.
  EXPECT_TRUE(peer.Got() == wire);
  EXPECT_EQ(c.events, (std::vector<std::string>{"Connect"}));
  EXPECT_GT(c.node.GetNetwork().Sends().byThread, 0);
}

TEST_F(SocketTransport, APeerThatStopsReadingNeverHoldsTheCaller) {
  keel::nettest::GatedPeer peer;
  Client c(peer.Port());
  ASSERT_TRUE(c.Connect());
  // 64 of these come to a little over 64 MiB, more than the sockets take in while nothing is read.
  const Bytes big = Frame(Bytes(1 << 20, 1));
  for (int i = 0; i < 64; ++i) {
    c.node.Send(big);  // returns although no byte is read
    c.node.Update();
  }
  EXPECT_FALSE(peer.Forced());
  EXPECT_EQ(peer.Received(), 0u);
  EXPECT_GT(c.node.GetNetwork().QueuedMessages(), 0);
  EXPECT_EQ(c.events, (std::vector<std::string>{"Connect"}));
  // The sending thread is the one that waits, and closing the connection ends its wait.
  c.node.Disconnect();
  // The gate was never opened, so Close cannot come from the peer having read the backlog.
  ASSERT_TRUE(c.Pump([&] { return c.Saw("Close"); }));
}

// ---- the listening side ------------------------------------------------------------------

struct Server {
  // Port 0 lets the system pick a free port, which node.Port() then tells. The handlers hold
  // `this`, so a Server has to stay where it was built.
  Server() : node(0) {
    node.Init();
    Network& n = node.GetNetwork();
    n.OnAcceptEvent.Add([this](Network&, const NetworkEventArgs& a) {
      events.push_back("Accept");
      sockets.push_back(a.Socket);
    });
    n.OnDisconnectEvent.Add(
        [this](Network&, const NetworkEventArgs&) { events.push_back("Disconnect"); });
    n.OnCloseEvent.Add([this](Network&, const NetworkEventArgs&) { events.push_back("Close"); });
    node.OnReceiveMessageEvent.Add([this](Node&, const NetworkEventArgs& a) {
      // Copied during the event, because the payload is a view into storage that the processor may
      // use again.
      received.emplace_back(a.Payload().begin(), a.Payload().end());
      from.push_back(a.Socket);
    });
  }
  bool Saw(const std::string& e) const {
    return std::find(events.begin(), events.end(), e) != events.end();
  }
  ServerNode node;
  std::vector<std::string> events;
  std::vector<SocketPtr> sockets;
  std::vector<Bytes> received;
  // Runs parallel to `received`: from[i] is the socket that received[i] came in on.
  std::vector<SocketPtr> from;
};

TEST_F(SocketTransport, ServerNodeAcceptsReceivesAndDisconnects) {
  Server s;
  ASSERT_GT(s.node.Port(), 0);
  EXPECT_EQ(s.node.GetNodeType(), NodeType::Server);
  Client a(s.node.Port());
  Client b(s.node.Port());
  a.node.Start();
  a.node.Start();  // in progress: no second attempt
  b.node.Start();
  // Each node hands out its events only in its own Update, so all three have to be driven for
  // either side to get on.
  const auto both = [&] {
    a.node.Update();
    b.node.Update();
    s.node.Update();
  };
  ASSERT_TRUE(PumpUntil(both, [&] { return a.Saw("Connect") && b.Saw("Connect"); }));
  a.node.Send(Frame({1, 1}));
  b.node.Send(Frame({2}));
  ASSERT_TRUE(PumpUntil(both, [&] { return s.received.size() == 2; }));
  EXPECT_EQ(std::count(s.events.begin(), s.events.end(), "Accept"), 2);
  EXPECT_EQ(s.node.GetNetwork().NumConnectedSockets(), 2);
  EXPECT_NE(s.from[0], s.from[1]);
  // The server closes a's connection: a hears Disconnect then Close, the server Close.
  const SocketPtr aSide = s.received[0] == Bytes{1, 1} ? s.from[0] : s.from[1];
  s.node.Disconnect(aSide);
  s.node.Disconnect(nullptr);  // nothing given: nothing happens
  ASSERT_TRUE(PumpUntil(both, [&] { return a.Saw("Close") && s.Saw("Close"); }));
  EXPECT_EQ(a.events, (std::vector<std::string>{"Connect", "Disconnect", "Close"}));
  EXPECT_FALSE(b.Saw("Disconnect"));
  EXPECT_EQ(s.node.GetNetwork().NumConnectedSockets(), 1);
}

// Works on a Network and a processor without a node around them, so the test does the node's part:
// `drain` takes the events off the queue and passes the Accept ones to OnAccept, which raises the
// counted event.
TEST_F(SocketTransport, AnAcceptSlotIsGivenBackWhenAConnectionEnds) {
  auto processor = std::make_shared<MessageProcessor>();
  const ServerSettings settings(1, 1, 8192, 0, 10);
  Network server(settings, processor);
  int accepts = 0;
  server.OnAcceptEvent.Add([&](Network&, const NetworkEventArgs&) { ++accepts; });
  server.InitServer(settings);
  server.Listen(settings);
  ASSERT_GT(server.LocalPort(), 0);
  const auto drain = [&] {
    std::shared_ptr<NetworkEventArgs> e;
    while (processor->TryDequeueEvent(e)) {
      if (e->Type == NetworkEventType::Accept) server.OnAccept(*e);
    }
  };
  // Held by pointer, so this connection can be ended while `second` lives on.
  auto first = std::make_unique<Client>(server.LocalPort());
  Client second(server.LocalPort());
  ASSERT_TRUE(first->Connect());
  // The first client must hold the only slot before the second connects, or the second could be
  // the one accepted.
  ASSERT_TRUE(PumpUntil(drain, [&] { return accepts == 1; }));
  // The kernel completes the second connection, but the server has no slot to accept it.
  ASSERT_TRUE(second.Connect());
  first->node.Update();
  // Drains once more after the second client has connected, so an accept already queued for it
  // would show in the count below.
  drain();
  EXPECT_EQ(accepts, 1);
  first.reset();  // its connection ends, and its slot comes back
  ASSERT_TRUE(PumpUntil(drain, [&] { return accepts == 2; }));
}

TEST_F(SocketTransport, ListeningOnATakenPortIsAWarningOnly) {
  Server s;
  // Asks for the very port that `s` is holding, so its listen has to fail.
  ServerNode other(s.node.Port());
  other.Init();
  // Init returns without throwing, and a port of 0 shows that the node is not listening.
  EXPECT_EQ(other.Port(), 0);
  EXPECT_TRUE(log_.Contains(engine::LogType::Warning, "cannot listen on port"));
}

}  // namespace
}  // namespace Net::Sockets
