// The HTTP transport against real servers on loopback: our own recording server (it sees
// what the client sent and answers as told) and a server that never answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine/testing/LoopbackHttpServer.h"
#include "engine/testing/Ports.h"
#include "engine/testing/SilentServer.h"
#include "net/https/HttpSettings.h"
#include "net/https/Node.h"

namespace Net::Https {
namespace {

using Bytes = std::vector<uint8_t>;
using keel::testing::HttpReply;
using keel::testing::HttpRequestRecord;
using keel::testing::LoopbackHttpServer;

// Copies the characters without a terminator, so B("") is an empty body.
Bytes B(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// A node that is initialised and records every message it delivers. The handler captures `this`,
// so a Client has to stay where it was built.
struct Client {
  Client() : node("127.0.0.1", 0) {
    node.Init();
    node.OnReceiveMessageEvent.Add(
        [this](Node&, const RawMessage& m) { received.push_back(m.Data); });
  }
  GameClient node;
  std::vector<Bytes> received;
};

class HttpTransport : public ::testing::Test {
 protected:
  // Runs before each test body, so a test's own Settings::Set calls come after the definitions.
  void SetUp() override { DefineHttpSettings(); }
  engine::LogCapture log_;
};

TEST_F(HttpTransport, AReplyIsDeliveredWholeAtTheNextUpdate) {
  // A short body, a long one and an empty one; the empty reply must still arrive as a message.
  for (const size_t size : {size_t{7}, size_t{20000}, size_t{0}}) {
    SCOPED_TRACE(size);
    std::string body(size, 'x');
    // The letters repeat every 26 bytes, so index 25 is 'z' and 26 is 'a' again. A missing or
    // misplaced piece would generally break the pattern.
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
    LoopbackHttpServer server([&](const HttpRequestRecord&) {
      HttpReply r;
      r.body = body;
      return r;
    });
    Client c;
    const Bytes message = B("{\"op\":1}");
    c.node.Send(server.Url("/api"), &message, false);
    // Nothing waits here: the server must already have recorded the request when Send returns.
    ASSERT_EQ(server.Requests().size(), 1u);
    const HttpRequestRecord sent = server.Requests()[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/api");
    EXPECT_EQ(sent.Header("Content-Type"), "application/json");
    EXPECT_EQ(sent.body, "{\"op\":1}");
    EXPECT_TRUE(c.received.empty());  // only Update delivers
    c.node.Update();
    ASSERT_EQ(c.received.size(), 1u);
    EXPECT_EQ(c.received[0], B(body));
    EXPECT_EQ(c.node.GetNetwork().IdleRecords(), 2);
  }
}

// A null message still makes a POST, and the empty reply to it is delivered as one empty message,
// not dropped.
TEST_F(HttpTransport, NoMessagePostsNoBody) {
  LoopbackHttpServer server([](const HttpRequestRecord&) { return HttpReply{}; });
  Client c;
  c.node.Send(server.Url("/empty"), nullptr, false);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].method, "POST");
  EXPECT_EQ(server.Requests()[0].body, "");
  c.node.Update();
  EXPECT_EQ(c.received, (std::vector<Bytes>{Bytes{}}));
}

TEST_F(HttpTransport, FailuresDeliverNothingAndReturnTheirRecord) {
  LoopbackHttpServer server([](const HttpRequestRecord& r) {
    HttpReply reply;
    // Both error replies carry a body, so the empty `received` below shows that an error page is
    // never handed on as a message.
    reply.status = r.target == "/500" ? 500 : 404;
    reply.reason = r.target == "/500" ? "Internal Server Error" : "Not Found";
    reply.body = "error page";
    return reply;
  });
  Client c;
  const Bytes m = B("{}");
  // Two error statuses, a free port where no server was started, a string that is no URL, and an
  // empty one: each fails at a different point of the request.
  const std::string urls[] = {server.Url("/500"), server.Url("/404"),
                              "http://127.0.0.1:" + std::to_string(keel::testing::FreePort()) + "/",
                              "not a url", ""};
  // Three rounds over five URLs make 15 failing sends, with keep-session on in the middle round
  // only. A record kept back by one of these paths would bring the idle count below 2.
  for (int round = 0; round < 3; ++round) {
    for (const auto& url : urls) c.node.Send(url, &m, round == 1);
  }
  c.node.Update();
  EXPECT_TRUE(c.received.empty());
  EXPECT_EQ(c.node.GetNetwork().IdleRecords(), 2);
}

TEST_F(HttpTransport, AServerThatNeverAnswersGivesNothingAfterTheTimeLimit) {
  // The limit is set before the Client is built, and the client's Timeout then reports it.
  engine::Settings::Set("net.http_timeout_ms", "300");
  keel::testing::SilentServer silent;
  Client c;
  EXPECT_EQ(c.node.GetNetwork().Timeout(), 300);
  const Bytes m = B("{}");
  c.node.Send(silent.Url("/"), &m, true);
  // Proves that the client did connect, so the missing reply comes from the time limit and not
  // from a refused connection.
  EXPECT_TRUE(silent.WaitForConnections(1, std::chrono::seconds(10)));
  c.node.Update();
  EXPECT_TRUE(c.received.empty());
  EXPECT_EQ(c.node.GetNetwork().IdleRecords(), 2);
}

TEST_F(HttpTransport, CookiesSetByOneReplyGoWithTheNext) {
  LoopbackHttpServer server([](const HttpRequestRecord& r) {
    HttpReply reply;
    if (r.target == "/login") reply.headers.push_back({"Set-Cookie", "sid=s3cr3t; Path=/"});
    // The server echoes the Cookie header as the reply body, which lets `received` show what the
    // client sent. The login reply is empty because no cookie existed yet; the later ones hold the
    // name and value without the Path attribute.
    reply.body = r.Header("Cookie");
    return reply;
  });
  Client c;
  const Bytes m = B("{}");
  c.node.Send(server.Url("/login"), &m, true);
  c.node.Send(server.Url("/play"), &m, false);  // without keep-session: the store is the same
  c.node.Send(server.Url("/play"), &m, true);
  c.node.Update();
  ASSERT_EQ(c.received.size(), 3u);
  EXPECT_EQ(c.received[0], B(""));
  EXPECT_EQ(c.received[1], B("sid=s3cr3t"));
  EXPECT_EQ(c.received[2], B("sid=s3cr3t"));
  // A second client keeps a store of its own.
  Client other;
  other.node.Send(server.Url("/play"), &m, true);
  other.node.Update();
  EXPECT_EQ(other.received, (std::vector<Bytes>{B("")}));
}

TEST_F(HttpTransport, KeepSessionTakesTheStoreOverOnlyForANewUrl) {
  LoopbackHttpServer server([](const HttpRequestRecord&) { return HttpReply{}; });
  Client c;
  Network& n = c.node.GetNetwork();
  const Bytes m = B("{}");
  const std::string a = server.Url("/a"), b = server.Url("/b");
  // `refreshes` is the running total after the step, not the change made by it.
  struct Step {
    std::string url;
    bool keep;
    int refreshes;
    std::string cookieUrl;
  };
  const Step steps[] = {
      {a, true, 1, a},   {a, true, 1, a},  // same URL again: no second take-over
      {a, false, 1, ""},                   // without keep-session the URL is forgotten
      {a, true, 2, a},   {b, true, 3, b}, {a, true, 4, a},
  };
  // Only the last kept URL is remembered. Going from a to b and back to a therefore counts twice,
  // 3 and then 4, although a was seen before.
  for (const Step& s : steps) {
    c.node.Send(s.url, &m, s.keep);
    EXPECT_EQ(n.CookieRefreshes(), s.refreshes) << s.url << " " << s.keep;
    EXPECT_EQ(n.CookieUrl(), s.cookieUrl);
  }
}

TEST_F(HttpTransport, ABodyAboveTheLimitIsRefusedWithAWarning) {
  engine::Settings::Set("net.http_max_body_bytes", "1000");
  LoopbackHttpServer server([](const HttpRequestRecord& r) {
    HttpReply reply;
    // One byte over the limit and exactly at it: 1001 bytes are refused and 1000 pass, so the
    // limit itself is allowed.
    reply.body = std::string(r.target == "/big" ? 1001 : 1000, 'z');
    return reply;
  });
  Client c;
  const Bytes m = B("{}");
  c.node.Send(server.Url("/big"), &m, false);
  c.node.Update();
  EXPECT_TRUE(c.received.empty());
  EXPECT_TRUE(log_.Contains(engine::LogType::Warning, "larger than 1000 bytes was refused"));
  // The same client goes on after the refusal, so a refused body must not spoil the next request.
  c.node.Send(server.Url("/fits"), &m, false);
  c.node.Update();
  ASSERT_EQ(c.received.size(), 1u);
  EXPECT_EQ(c.received[0].size(), 1000u);
  EXPECT_EQ(c.node.GetNetwork().IdleRecords(), 2);
}

TEST_F(HttpTransport, UpdateDeliversEveryQueuedReplyInArrivalOrder) {
  Client c;
  MessageProcessor& p = c.node.GetMessageProcessor();
  // The messages go straight into the processor, so the order is fixed by the test and not by
  // network timing. A single Update must then drain all three.
  for (uint8_t i = 1; i <= 3; ++i) p.EnqueueEvent(std::make_shared<const RawMessage>(Bytes{i}));
  EXPECT_EQ(p.CatchedMessageCounts(), 3);
  c.node.Update();
  EXPECT_EQ(c.received, (std::vector<Bytes>{{1}, {2}, {3}}));
  EXPECT_THROW(p.EnqueueEvent(nullptr), engine::ArgumentNullError);
}

TEST_F(HttpTransport, RecordsRefuseMisuse) {
  Client c;
  EXPECT_THROW(c.node.GetNetwork().CollectHttpAsyncEventArgs(nullptr), engine::ArgumentNullError);
  HttpAsyncEventArgs bare;
  // The two-argument SetBuffer only moves the window inside an array given earlier, so it throws
  // on a record that has none.
  EXPECT_THROW(bare.SetBuffer(0, 10), engine::InvalidOperationError);
  uint8_t slab[16];
  // The window covers slab[8] to slab[15]. The operation and the cookie flag are then set to
  // non-default values so that their reset can be seen.
  bare.SetBuffer(slab, 8, 8);
  bare.SetLastOperation(HttpAsyncOperation::Receive);
  bare.SetIsRefreshCookie(true);
  // Moving the window to the first four bytes keeps the array but also puts the operation back to
  // None and clears the cookie flag.
  bare.SetBuffer(0, 4);
  EXPECT_EQ(bare.Buffer(), slab);
  EXPECT_EQ(bare.Offset(), 0);
  EXPECT_EQ(bare.Count(), 4);
  EXPECT_EQ(bare.LastOperation(), HttpAsyncOperation::None);
  EXPECT_FALSE(bare.IsRefreshCookie());
  // The host has to be a literal IP address; a name is refused by the constructor, not looked up.
  EXPECT_THROW(ClientNode("example.com", 80), engine::ArgumentError);
}

}  // namespace
}  // namespace Net::Https
