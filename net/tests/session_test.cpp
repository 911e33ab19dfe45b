// GameSession from the host side: against raw peers that show the exact bytes on the wire,
// against the demo game server (protobuf payloads), and against an HTTP server.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "demo.pb.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine/testing/LoopbackHttpServer.h"
#include "engine/testing/Ports.h"
#include "engine/testing/Wait.h"
#include "net/https/HttpSettings.h"
#include "net/pb/Protocol.h"
#include "net/session/GameSession.h"
#include "net/sockets/SocketSettings.h"
#include "net/tests/NetPeers.h"
#include "net/tests/SocketClient.h"

namespace {

using Bytes = std::vector<uint8_t>;
using keel::testing::PumpUntil;
using namespace std::chrono_literals;

using keel::nettest::WirePeer;

// Runs a GameSession on the test thread against real loopback peers and checks what it puts on the
// wire, what it hands back and which states it reports. Update is what drives the session, so a
// test sends, pumps Update until a condition holds, then reads the received messages through
// GetProtocols. State changes land in states_ through a callback, and tests compare that list to
// catch missing, repeated or misordered changes. The same fixture covers raw sockets, the protobuf
// demo server, for which Player bundles further sessions, and HTTP, where no connection state is
// involved.
class Session : public ::testing::Test {
 protected:
  // The settings are defined before a test logs in, and the subscription comes before the first
  // attempt, so states_ starts with the first change reported.
  void SetUp() override {
    Net::Sockets::DefineSocketSettings();
    Net::Https::DefineHttpSettings();
    session_.StateChangedEvent.Add([this](GameSessionState s) { states_.push_back(s); });
  }
  // Calls Update between checks of `done`. A false result means the limit ran out first, which is
  // why callers wrap it in ASSERT_TRUE.
  bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 10000ms) {
    return PumpUntil([&] { session_.Update(); }, done, limit);
  }
  // Logs in and waits for the attempt's outcome; true when it connected.
  bool LoginAndWait(int port) {
    // Counting from here lets a test log in after an earlier outcome: with CONNECT_FAILED already
    // recorded the wait needs a second entry, where a plain "not empty" would end at once.
    const size_t before = states_.size();
    session_.Login("127.0.0.1", port, "alice", "hunter2-secret");
    // Success and failure both add a state and end the wait; IsConnected then tells them apart, so
    // a refused connect returns false without using up the limit.
    return Pump([&] { return states_.size() > before; }) && session_.IsConnected();
  }

  // Declared before session_, so it is built first and destroyed last and also captures what the
  // session logs while it is torn down.
  engine::LogCapture log_;
  GameSession session_;
  std::vector<GameSessionState> states_;
};

TEST_F(Session, FramesGoOutExactlyAndComeBackAsSocketProtocols) {
  WirePeer peer;
  EXPECT_FALSE(session_.IsConnecting());
  session_.Login("127.0.0.1", peer.Port(), "alice", "hunter2-secret");
  EXPECT_TRUE(session_.IsConnecting());
  EXPECT_FALSE(session_.IsConnected());
  ASSERT_TRUE(Pump([&] { return session_.IsConnected(); }));
  EXPECT_FALSE(session_.IsConnecting());
  EXPECT_EQ(states_, (std::vector<GameSessionState>{GameSessionState::CONNECTED}));

  const Bytes payload = {0x0A, 0x0B};
  session_.SendProtocol(1001, &payload);
  session_.Send(Bytes{0, 0, 0, 1, 0xFF});
  // The pump is empty on purpose: both messages must leave without any further Update.
  ASSERT_TRUE(PumpUntil([] {}, [&] { return peer.Got().size() >= 11; }));
  // SendProtocol puts a four-byte big-endian length before the payload (0, 0, 0, 2) and leaves the
  // id 1001 out; Send passes its bytes on as they are. That makes 6 + 5 = 11 bytes, and the exact
  // match also shows that Login wrote nothing of its own, neither name nor password.
  EXPECT_EQ(peer.Got(), (Bytes{0, 0, 0, 2, 0x0A, 0x0B, 0, 0, 0, 1, 0xFF}));
  EXPECT_THROW(session_.SendProtocol(1001, nullptr), engine::ArgumentNullError);
}

TEST_F(Session, GetProtocolsHandsOutItsOwnListAndEmptiesItNextTime) {
  WirePeer peer;
  ASSERT_TRUE(LoginAndWait(peer.Port()));
  peer.Write({0, 0, 0, 3, 0x61, 0x62, 0x63});
  std::shared_ptr<GameSession::ProtocolList> first;
  ASSERT_TRUE(Pump([&] {
    first = session_.GetProtocols();
    return !first->empty();
  }));
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0]->Id, 1);
  EXPECT_EQ((*first)[0]->Data, (Bytes{0x61, 0x62, 0x63}));
  const auto held = first;  // what a script keeps
  // Two lists take turns: each fetch hands out the one that was collecting and empties the other
  // for new arrivals. A caller must therefore finish with a list, or copy it, before fetching
  // again.
  const auto& second = session_.GetProtocols();
  EXPECT_TRUE(second->empty());
  EXPECT_TRUE(held->empty());  // emptied by the second call
  EXPECT_NE(held, second);

  peer.Write({0, 0, 0, 0});                           // an empty payload is a message too
  // The wait looks at `held` and does not fetch, because a fetch would swap the lists again.
  ASSERT_TRUE(Pump([&] { return !held->empty(); }));  // the old list now collects arrivals
  EXPECT_EQ((*held)[0]->Data, Bytes{});
  // The empty message is still in the collecting list, which the next fetch hands out, so that
  // fetch comes back empty only if the clear dropped it.
  session_.ClearReceivedProtocols();
  EXPECT_TRUE(session_.GetProtocols()->empty());
}

TEST_F(Session, AListThatCarriedABurstShrinksOnceTheFetchesAfterItAreSmall) {
  WirePeer peer;
  ASSERT_TRUE(LoginAndWait(peer.Port()));
  constexpr size_t kBurst = 1000;
  Bytes burst;
  for (size_t i = 0; i < kBurst; ++i) {
    // The cast wraps at 256, so payloads repeat; only the number of messages matters here.
    const Bytes f = keel::nettest::Frame({static_cast<uint8_t>(i)});
    burst.insert(burst.end(), f.begin(), f.end());
  }
  peer.Write(burst);  // one piece: one receive, one fetch
  size_t fetched = 0, largest = 0;
  ASSERT_TRUE(Pump([&] {
    const auto& list = session_.GetProtocols();
    fetched += list->size();
    // Capacity is measured, not size, since a vector that is emptied keeps its storage.
    largest = std::max(largest, list->capacity());
    return fetched == kBurst;
  }));
  // Guards the test itself: had no list grown well past the kept size, the capacity checks below
  // would pass without any shrinking.
  ASSERT_GT(largest, GameSession::kKeptProtocols * 4);
  // The next fetches find nothing: the scripts' next frames of an idle game.
  const auto first = session_.GetProtocols();
  const auto second = session_.GetProtocols();
  // Holding both lists allows their capacities to be read later, whichever of them carried the
  // burst.
  ASSERT_NE(first, second);
  // With these two calls each list has been handed out twice since the burst.
  session_.GetProtocols();
  session_.GetProtocols();
  EXPECT_LE(first->capacity(), GameSession::kKeptProtocols);
  EXPECT_LE(second->capacity(), GameSession::kKeptProtocols);
  // And they still collect what comes.
  peer.Write(keel::nettest::Frame({0x42}));
  ASSERT_TRUE(Pump([&] { return !session_.GetProtocols()->empty(); }));
}

TEST_F(Session, ManyMessagesComeBackInTheOrderTheScriptsSentThem) {
  keel::nettest::SocatEcho echo;  // echoes in blocks of 4 KiB: a peer slower than the sender
  ASSERT_TRUE(LoginAndWait(echo.Port()));
  std::vector<Bytes> sent, back;
  // Used while sending as well as afterwards, so echoes are taken as they come and copied out
  // before the next fetch empties their list.
  const auto fetch = [&] {
    session_.Update();
    for (const auto& p : *session_.GetProtocols()) {
      EXPECT_EQ(p->Id, 1);
      back.push_back(p->Data);
    }
  };
  for (int i = 0; i < 1500; ++i) {
    // Every 97th message, starting with the first, has 200000 bytes and so spans many echo blocks;
    // the others have i bytes, so message 98 has 98. Small frames thus follow directly on large
    // ones.
    sent.push_back(keel::nettest::Filled(i % 97 == 0 ? 200000 : static_cast<size_t>(i % 1500), i));
    // The pointer holds only until the next push_back, which may move the elements of `sent`, so
    // the payload must not be read through it after this call returns.
    session_.SendProtocol(1, &sent.back());
    fetch();
  }
  ASSERT_TRUE(Pump(
      [&] {
        fetch();
        return back.size() >= sent.size();
      },
      60000ms));
  // The wait accepts more messages than were sent; this check rejects duplicates.
  ASSERT_EQ(back.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) ASSERT_TRUE(back[i] == sent[i]) << i;
  EXPECT_EQ(states_, (std::vector<GameSessionState>{GameSessionState::CONNECTED}));
}

TEST_F(Session, APeerThatStopsReadingHoldsNeitherTheScriptsNorTheirUpdate) {
  keel::nettest::GatedPeer peer;  // never reads
  ASSERT_TRUE(LoginAndWait(peer.Port()));
  // 64 sends of 1 MiB are meant to be far more than the connection can take in while nobody reads,
  // so the remainder has to wait in the client's queue instead of blocking the caller.
  const Bytes big(1 << 20, 7);
  for (int i = 0; i < 64; ++i) {
    session_.SendProtocol(1, &big);
    session_.Update();
  }
  EXPECT_FALSE(peer.Forced());
  EXPECT_GT(session_.ClientProxy()->GetNetwork().QueuedMessages(), 0);
  EXPECT_TRUE(session_.IsConnected());
  session_.Close();
  // Close has to take effect even with messages still queued for a peer that will never read them.
  ASSERT_TRUE(Pump([&] { return !session_.IsConnected(); }));
  EXPECT_EQ(states_.front(), GameSessionState::CONNECTED);
  EXPECT_EQ(states_.back(), GameSessionState::DISCONNECT);
}

TEST_F(Session, NothingIsSentBeforeConnectingOrAfterTheConnectionEnds) {
  WirePeer peer;
  session_.Send(Bytes{1, 2, 3});  // no client yet: nothing
  session_.Login("127.0.0.1", peer.Port(), "alice", "hunter2-secret");
  // No Update has run since Login, so the session is still connecting here.
  session_.Send(Bytes{4, 5, 6});  // not connected yet: nothing
  ASSERT_TRUE(Pump([&] { return session_.IsConnected(); }));
  session_.Send(Bytes{9});  // the one message that belongs on the wire
  // The 9 must have arrived before the peer half-closes, or its absence could be blamed on the
  // closing.
  ASSERT_TRUE(PumpUntil([] {}, [&] { return !peer.Got().empty(); }));
  // The server ends the connection but goes on reading, so a late write would still show.
  peer.HalfClose();
  ASSERT_TRUE(Pump([&] { return session_.CurrentState() == GameSessionState::DISCONNECT; }));
  EXPECT_FALSE(session_.IsConnected());
  session_.Send(Bytes{7});
  // Once the client's side is closed no byte can follow: what the peer holds is final.
  EXPECT_TRUE(peer.WaitForClientEnd());
  // An exact match covers all three dropped sends: neither 1, 2, 3 nor 4, 5, 6 nor the late 7 may
  // appear.
  EXPECT_EQ(peer.Got(), Bytes{9});
  EXPECT_EQ(states_, (std::vector<GameSessionState>{GameSessionState::CONNECTED,
                                                    GameSessionState::DISCONNECT}));
}

TEST_F(Session, ACloseEndsInDisconnect) {
  WirePeer peer;
  ASSERT_TRUE(LoginAndWait(peer.Port()));
  session_.Close();
  ASSERT_TRUE(Pump([&] { return session_.CurrentState() == GameSessionState::DISCONNECT; }));
  session_.Close();  // no socket held: nothing
}

TEST_F(Session, AFailedConnectIsReportedAndANewLoginMayFollow) {
  session_.Login("127.0.0.1", keel::testing::FreePort(), "alice", "pw");
  ASSERT_TRUE(Pump([&] { return session_.CurrentState() == GameSessionState::CONNECT_FAILED; }));
  EXPECT_FALSE(session_.IsConnecting());
  WirePeer peer;
  // The failure must leave the session ready for use: the same object logs in again without a
  // Shutdown or Close in between.
  ASSERT_TRUE(LoginAndWait(peer.Port()));
  EXPECT_EQ(states_, (std::vector<GameSessionState>{GameSessionState::CONNECT_FAILED,
                                                    GameSessionState::CONNECTED}));
}

TEST_F(Session, LoginWhileConnectingStoresTheValuesButStartsNothing) {
  // A listener with a full accept queue keeps the attempt pending.
  const keel::testing::FullListener listener;
  const int port = listener.Port();
  session_.Login("127.0.0.1", port, "alice", "pw1");
  ASSERT_TRUE(session_.IsConnecting());
  // Kept to show that the second Login replaces the four stored values but not the client whose
  // attempt is pending.
  const auto client = session_.ClientProxy();
  session_.Login("127.0.0.2", 1234, "bob", "pw2");
  EXPECT_EQ(session_.ClientProxy(), client);
  EXPECT_EQ(session_.Ip(), "127.0.0.2");
  EXPECT_EQ(session_.Port(), 1234);
  EXPECT_EQ(session_.Username(), "bob");
  EXPECT_EQ(session_.Password(), "pw2");
  // session_ outlives the listener, which is local to this test, so the attempt is shut down while
  // the listener still exists.
  session_.Shutdown();
}

TEST_F(Session, ABadAddressKeepsTheValuesAndThePreviousClient) {
  WirePeer peer;
  ASSERT_TRUE(LoginAndWait(peer.Port()));
  const auto client = session_.ClientProxy();
  // A host name is not accepted as an address. The values are stored before the throw, so Ip()
  // already returns the rejected one.
  EXPECT_THROW(session_.Login("game.example", 7000, "carol", "pw"), engine::ArgumentError);
  EXPECT_EQ(session_.Ip(), "game.example");
  EXPECT_EQ(session_.ClientProxy(), client);
  // Nobody called Close and the peer did not hang up: the rejected Login itself ended the old
  // connection, although its client object stays in place.
  ASSERT_TRUE(Pump([&] { return session_.CurrentState() == GameSessionState::DISCONNECT; }));
}

// ---- against the demo game server ---------------------------------------------------------

Bytes Encode(const demo::Envelope& e) {
  std::string s;
  e.SerializeToString(&s);
  return Bytes(s.begin(), s.end());
}

// One player with a session of its own, needed because the chat test has two at once. The callback
// captures `this`, so a Player must stay where it was constructed.
struct Player {
  Player() {
    session.StateChangedEvent.Add([this](GameSessionState s) { states.push_back(s); });
  }
  // Fetches and decodes everything received so far into `inbox`.
  void Take() {
    for (const auto& p : *session.GetProtocols()) {
      demo::Envelope e;
      EXPECT_EQ(p->Id, 1);
      // A payload that fails to parse marks the test as failed but still joins the inbox, so waits
      // on the inbox size go on.
      EXPECT_TRUE(e.ParseFromArray(p->Data.data(), static_cast<int>(p->Data.size())));
      inbox.push_back(e);
    }
  }
  void SendEnvelope(const demo::Envelope& e) {
    const Bytes b = Encode(e);
    session.SendProtocol(1, &b);
  }
  // Sends the login message of the demo protocol over an open connection. session.Login only
  // connects, so it has to come first and be waited for.
  void Login(const std::string& name) {
    demo::Envelope e;
    e.mutable_login()->set_username(name);
    // The "pw-" prefix is what the log check at the end of the chat test searches for.
    e.mutable_login()->set_password("pw-" + name);
    SendEnvelope(e);
  }
  GameSession session;
  std::vector<GameSessionState> states;
  std::vector<demo::Envelope> inbox;
};

TEST_F(Session, DemoServerLoginChatPingAndCloseMe) {
  keel::nettest::DemoServerProcess server;
  Player a, b;
  // Both sessions are served in each round, since one player's message can produce a reply for the
  // other.
  const auto pump = [&] {
    a.session.Update();
    b.session.Update();
    a.Take();
    b.Take();
  };
  a.session.Login("127.0.0.1", server.Port(), "alice", "pw-alice");
  b.session.Login("127.0.0.1", server.Port(), "bob", "pw-bob");
  ASSERT_TRUE(PumpUntil(pump, [&] { return a.session.IsConnected() && b.session.IsConnected(); }));
  a.Login("alice");
  b.Login("bob");
  ASSERT_TRUE(PumpUntil(pump, [&] { return a.inbox.size() == 1 && b.inbox.size() == 1; }));
  ASSERT_TRUE(a.inbox[0].has_login_reply());
  EXPECT_TRUE(a.inbox[0].login_reply().ok());
  EXPECT_NE(a.inbox[0].login_reply().session_id(), b.inbox[0].login_reply().session_id());

  demo::Envelope chat;
  chat.mutable_chat()->set_text("hello bob");
  a.SendEnvelope(chat);
  // The server sends the chat to its author too, so both inboxes grow to two.
  ASSERT_TRUE(PumpUntil(pump, [&] { return a.inbox.size() == 2 && b.inbox.size() == 2; }));
  ASSERT_TRUE(b.inbox[1].has_chat_message());
  EXPECT_EQ(b.inbox[1].chat_message().from(), "alice");
  EXPECT_EQ(b.inbox[1].chat_message().text(), "hello bob");
  EXPECT_EQ(a.inbox[1].chat_message().text(), "hello bob");

  demo::Envelope ping;
  ping.mutable_ping()->set_seq(42);
  b.SendEnvelope(ping);
  // Only the sender gets the pong: b now holds three messages while a stays at two.
  ASSERT_TRUE(PumpUntil(pump, [&] { return b.inbox.size() == 3; }));
  EXPECT_EQ(b.inbox[2].pong().seq(), 42u);

  demo::Envelope closeMe;
  closeMe.mutable_close_me();
  a.SendEnvelope(closeMe);
  ASSERT_TRUE(
      PumpUntil(pump, [&] { return a.session.CurrentState() == GameSessionState::DISCONNECT; }));
  EXPECT_FALSE(a.session.IsConnected());
  EXPECT_TRUE(b.session.IsConnected());
  EXPECT_EQ(a.states, (std::vector<GameSessionState>{GameSessionState::CONNECTED,
                                                     GameSessionState::DISCONNECT}));

  // Reconnect by a new Login: a new client, a new connection, a new server session.
  const auto old = a.session.ClientProxy();
  a.session.Login("127.0.0.1", server.Port(), "alice", "pw-alice");
  EXPECT_NE(a.session.ClientProxy(), old);
  ASSERT_TRUE(PumpUntil(pump, [&] { return a.session.IsConnected(); }));
  a.Login("alice");
  // The inbox was not cleared on reconnecting: a login reply and a chat message are already there,
  // so the new reply is the third, at index 2.
  ASSERT_TRUE(PumpUntil(pump, [&] { return a.inbox.size() == 3; }));
  EXPECT_TRUE(a.inbox[2].login_reply().ok());
  // No secret reached the engine log.
  for (const auto& line : log_.Lines()) EXPECT_EQ(line.message.find("pw-"), std::string::npos);
}

TEST_F(Session, ALoginFromTheStateCallbackAbandonsTheOldClientSafely) {
  keel::nettest::DemoServerProcess server;
  int reconnects = 0;
  session_.StateChangedEvent.Add([&](GameSessionState s) {
    // The script's usual reaction: log in again right away, from inside Update.
    if (s == GameSessionState::DISCONNECT && reconnects++ == 0) {
      session_.Login("127.0.0.1", server.Port(), "alice", "pw");
    }
  });
  ASSERT_TRUE(LoginAndWait(server.Port()));
  demo::Envelope closeMe;
  closeMe.mutable_close_me();
  const Bytes b = Encode(closeMe);
  session_.SendProtocol(1, &b);
  // IsConnected alone would hold at once through the first connection; the count makes the wait
  // last until the second.
  ASSERT_TRUE(Pump([&] { return reconnects == 1 && session_.IsConnected(); }));
  EXPECT_EQ(states_, (std::vector<GameSessionState>{GameSessionState::CONNECTED,
                                                    GameSessionState::DISCONNECT,
                                                    GameSessionState::CONNECTED}));
}

// ---- HTTP ---------------------------------------------------------------------------------

TEST_F(Session, HttpRepliesArriveAsHttpProtocols) {
  keel::testing::LoopbackHttpServer server([](const keel::testing::HttpRequestRecord& r) {
    keel::testing::HttpReply reply;
    reply.body = "echo:" + r.body;
    return reply;
  });
  // Nothing happens before LoginByHttp.
  const Bytes m = {'{', '}'};
  session_.Send(server.Url("/x"), &m, false);
  const std::string param = "{\"a\":1}";
  session_.SendHttp(server.Url("/x"), &param);
  session_.SendProtocolByHttp(server.Url("/x"), 7, &m, false);
  // One check covers the three calls above: without LoginByHttp they neither throw nor reach the
  // server.
  EXPECT_TRUE(server.Requests().empty());

  session_.LoginByHttp("127.0.0.1", server.Port(), "alice", "pw");
  // HTTP has no lasting connection, so the login reports no state and sends no request.
  EXPECT_EQ(session_.CurrentState(), GameSessionState::DEFAULT);
  EXPECT_TRUE(server.Requests().empty());
  session_.Send(server.Url("/a"), &m, true);
  session_.SendHttp(server.Url("/b"), &param);
  session_.SendHttp(server.Url("/c"), nullptr);
  session_.SendProtocolByHttp(server.Url("/d"), 7, &m, false);
  // One Update, with no waiting, must make all four replies available in the order of the calls.
  session_.Update();
  const auto& list = *session_.GetProtocols();
  ASSERT_EQ(list.size(), 4u);
  // Replies over HTTP carry the id 2, where messages from a socket carry 1; the 7 given to
  // SendProtocolByHttp does not come back.
  for (const auto& p : list) EXPECT_EQ(p->Id, 2);
  EXPECT_EQ(std::string(list[0]->Data.begin(), list[0]->Data.end()), "echo:{}");
  EXPECT_EQ(std::string(list[1]->Data.begin(), list[1]->Data.end()), "echo:{\"a\":1}");
  EXPECT_EQ(std::string(list[2]->Data.begin(), list[2]->Data.end()), "echo:");
  // The body is framed as on a socket: length 2 in four bytes, then "{}". The explicit 11 (5 + 4 +
  // 2) is needed because the text contains zero bytes, at the first of which a plain literal would
  // end.
  EXPECT_EQ(std::string(list[3]->Data.begin(), list[3]->Data.end()),
            std::string("echo:\0\0\0\2{}", 11));
}

TEST(PBProtocol, SerializeWithLengthWritesTheLengthBigEndianAndNotTheId) {
  const Bytes payload(300, 0x5a);
  const Bytes frame = PB::Protocol::SerializeWithLength(1001, &payload);
  ASSERT_EQ(frame.size(), 304u);
  // 300 is 1 * 256 + 44, hence the bytes 0, 0, 1, 0x2c; a length below 256 would not show the
  // order of the last two bytes as clearly.
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), (Bytes{0, 0, 1, 0x2c}));
  EXPECT_EQ(PB::Protocol::SerializeWithLength(5, std::span<const uint8_t>()), (Bytes{0, 0, 0, 0}));
  // A null payload is an error, while an empty one is a valid message of four zero bytes.
  EXPECT_THROW(PB::Protocol::SerializeWithLength(5, nullptr), engine::ArgumentNullError);
}

}  // namespace
