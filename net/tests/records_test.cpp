/*
 * Checks the small records that the network code passes around: message bytes, event types and
 * events, the per-connection token, acknowledgement ranges and the address settings. No traffic
 * takes place, since the sockets are created on an io_context that is never run and serve only as
 * identities to compare. The token tests work through engine::Settings, so values have to be set
 * before the token that should see them is built. The other tests build their records directly
 * from arguments.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "engine/core/Errors.h"
#include "engine/core/Settings.h"
#include "net/ClientSettings.h"
#include "net/NetSettings.h"
#include "net/RawMessage.h"
#include "net/ServerSettings.h"
#include "net/sockets/AckRange.h"
#include "net/sockets/AsyncUserToken.h"
#include "net/sockets/NetworkEventArgs.h"

namespace Net {
namespace {

using Sockets::AckRange;
using Sockets::AsyncUserToken;
using Sockets::NetworkEventArgs;
using Sockets::NetworkEventType;

TEST(RawMessage, CopiesARangeOrAdoptsTheArray) {
  const std::vector<uint8_t> src = {0, 1, 2, 3, 4, 5, 6};
  // Offset 2 and count 3 pick the elements 2, 3 and 4 of the seven.
  const RawMessage slice(src, 2, 3);
  EXPECT_EQ(slice.Data, (std::vector<uint8_t>{2, 3, 4}));
  EXPECT_TRUE(RawMessage(src, 4, 0).Data.empty());
  // An offset equal to the size is valid as long as the count is 0.
  EXPECT_TRUE(RawMessage(src, 7, 0).Data.empty());
  // 5 + 3 is 8, one past the seven elements, so the range is refused instead of being shortened.
  EXPECT_THROW(RawMessage(src, 5, 3), engine::ArgumentOutOfRangeError);
  EXPECT_THROW(RawMessage(src, -1, 1), engine::ArgumentOutOfRangeError);

  std::vector<uint8_t> owned(1000, 7);
  // The address is taken before the move, because `owned` no longer holds the array afterwards.
  const uint8_t* storage = owned.data();
  const RawMessage adopted(std::move(owned));
  EXPECT_EQ(adopted.Data.data(), storage);  // the same array, not a copy
  EXPECT_EQ(adopted.Data.size(), 1000u);
}

// Pins the numbers as well as the names, so inserting or reordering an enumerator fails here.
TEST(NetworkEventType, ValuesAndNames) {
  struct Case {
    NetworkEventType type;
    int value;
    const char* name;
  } cases[] = {
      {NetworkEventType::Unknown, 0, "Unknown"},
      {NetworkEventType::Accept, 1, "Accept"},
      {NetworkEventType::Connect, 2, "Connect"},
      {NetworkEventType::ConnectFailed, 3, "ConnectFailed"},
      {NetworkEventType::Disconnect, 4, "Disconnect"},
      {NetworkEventType::Receive, 5, "Receive"},
      {NetworkEventType::Send, 6, "Send"},
      {NetworkEventType::Close, 7, "Close"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.type), c.value);
    EXPECT_STREQ(Sockets::NetworkEventTypeName(c.type), c.name);
  }
}

TEST(NetworkEventArgs, TakesTheSocketFromTheTokenAndBuildsSendRecords) {
  // Declared before the socket and so destroyed after it: an asio socket must not outlive its
  // context.
  asio::io_context io;
  auto socket = std::make_shared<asio::ip::tcp::socket>(io);
  auto token = std::make_shared<AsyncUserToken>();
  token->SetSocket(socket);
  auto payload = std::make_shared<const RawMessage>(std::vector<uint8_t>{1, 2});

  const NetworkEventArgs receive(NetworkEventType::Receive, token, payload);
  EXPECT_EQ(receive.UserToken, token);
  EXPECT_EQ(receive.Socket, socket);
  EXPECT_EQ(receive.Type, NetworkEventType::Receive);
  EXPECT_EQ(receive.Message, payload);

  // Without a token there is no socket to take, so the constructor has to accept null and leave
  // the socket null too.
  const NetworkEventArgs failed(NetworkEventType::ConnectFailed, nullptr, nullptr);
  EXPECT_EQ(failed.UserToken, nullptr);
  EXPECT_EQ(failed.Socket, nullptr);
  EXPECT_EQ(failed.Message, nullptr);

  // The constructor without a type always makes a Send record: it takes the socket directly and
  // leaves the token null.
  const NetworkEventArgs send(socket, payload);
  EXPECT_EQ(send.Type, NetworkEventType::Send);
  EXPECT_EQ(send.UserToken, nullptr);
  EXPECT_EQ(send.Socket, socket);
  EXPECT_EQ(send.Message, payload);
  const NetworkEventArgs sendNowhere(nullptr, payload);
  EXPECT_EQ(sendNowhere.Socket, nullptr);

  // The record keeps the socket it was built with when the token moves on.
  token->Reset();
  EXPECT_EQ(receive.Socket, socket);
}

class Token : public ::testing::Test {
 protected:
};

TEST_F(Token, LimitsComeFromSettingsAndResetKeepsCapacity) {
  AsyncUserToken token;
  // The defaults are 5 * 1024 * 1024 and 10 * 1024 * 1024 bytes.
  EXPECT_EQ(token.RECEIVE_BUFFER_SIZE, 5242880);
  EXPECT_EQ(token.RECEIVE_BUFFER_MAX_SIZE, 10485760);
  // Reserved lazily: an idle connection holds no receive memory.
  EXPECT_EQ(token.ReceiveBuffer().Buffer().size(), 0u);
  EXPECT_EQ(token.Socket(), nullptr);
  // A new token starts at the earliest time, while Reset below sets the latest, so the two states
  // can be told apart.
  EXPECT_EQ(token.ActiveDateTime(), AsyncUserToken::DateTime::min());

  asio::io_context io;
  token.SetSocket(std::make_shared<asio::ip::tcp::socket>(io));
  // Storing 100 bytes grows the empty buffer to 100. Reset then drops the data count to 0 but
  // keeps those 100 bytes of storage for the next use.
  token.ReceiveBuffer().Copy(std::vector<uint8_t>(100, 1));
  const auto when = std::chrono::system_clock::now();
  token.SetActiveDateTime(when);
  EXPECT_EQ(token.ActiveDateTime(), when);
  token.Reset();
  EXPECT_EQ(token.ReceiveBuffer().DataBytes(), 0);
  EXPECT_EQ(token.ReceiveBuffer().Buffer().size(), 100u);
  EXPECT_EQ(token.Socket(), nullptr);
  EXPECT_EQ(token.ActiveDateTime(), AsyncUserToken::DateTime::max());

  engine::Settings::Set("net.receive_buffer_size", "1024");
  engine::Settings::Set("net.receive_buffer_max_size", "4096");
  AsyncUserToken small;
  EXPECT_EQ(small.RECEIVE_BUFFER_SIZE, 1024);
  EXPECT_EQ(small.RECEIVE_BUFFER_MAX_SIZE, 4096);
  EXPECT_EQ(small.ReceiveBuffer().Buffer().size(), 0u);
}

TEST_F(Token, InconsistentLimitsAreRefused) {
  // Called directly because this test sets values before it has built any token.
  DefineNetSettings();
  engine::Settings::Set("net.receive_buffer_size", "8192");
  engine::Settings::Set("net.receive_buffer_max_size", "4096");
  EXPECT_THROW(AsyncUserToken(), engine::ArgumentError);
  // Larger than the 8192 receive size, so the order of the two limits is fine; the value is
  // refused because it exceeds the 32-bit int maximum of 2147483647.
  engine::Settings::Set("net.receive_buffer_max_size", "3000000000");
  EXPECT_THROW(AsyncUserToken(), engine::ArgumentError);
  // The maximum is made valid again first, so that the next throw can only come from the size of
  // 0.
  engine::Settings::Set("net.receive_buffer_max_size", "8192");
  engine::Settings::Set("net.receive_buffer_size", "0");
  EXPECT_THROW(AsyncUserToken(), engine::ArgumentError);
}

TEST(AckRange, ExtendsOnlyByTheNextNumber) {
  AckRange empty;
  EXPECT_EQ(empty.Start(), 0);
  EXPECT_EQ(empty.Count(), 0);
  // The next number is the start plus the count, here 0 + 0, so an empty range accepts 0.
  EXPECT_TRUE(empty.IsExtended(0));
  EXPECT_EQ(empty.Count(), 1);

  AckRange r(10);
  EXPECT_EQ(r.Count(), 1);
  EXPECT_TRUE(r.IsExtended(11));
  EXPECT_TRUE(r.IsExtended(12));
  EXPECT_EQ(r.Count(), 3);
  // The range now covers 10 to 12 and takes only 13. Skipping ahead to 14 and repeating 12 both
  // fail, and a refusal leaves the count alone.
  EXPECT_FALSE(r.IsExtended(14));
  EXPECT_FALSE(r.IsExtended(12));
  EXPECT_EQ(r.Count(), 3);

  AckRange top(65535);  // ends at 65535: 65536 matches no 16-bit number
  EXPECT_FALSE(top.IsExtended(0));
  EXPECT_EQ(top.Count(), 1);

  AckRange full(0);
  full.SetCount(65535);                  // 0..65534
  EXPECT_FALSE(full.IsExtended(65535));  // 65536 numbers would not fit the count
  EXPECT_EQ(full.Count(), 65535);
}

TEST(SettingsRecords, ClientAndServerAddresses) {
  const ClientSettings socketClient(2, 8192, "127.0.0.1", 9000, 0);
  EXPECT_EQ(socketClient.NumIO, 2);
  EXPECT_EQ(socketClient.BufferSize, 8192);
  EXPECT_EQ(socketClient.EndPoint.address().to_string(), "127.0.0.1");
  EXPECT_EQ(socketClient.EndPoint.port(), 9000);
  EXPECT_EQ(socketClient.Timeout, 0);

  const ClientSettings v6(2, 10240, "::1", 443, 5000);
  EXPECT_TRUE(v6.EndPoint.address().is_v6());
  EXPECT_EQ(v6.Timeout, 5000);

  // Only complete literal addresses pass. Host names, three-part forms, the empty string, a part
  // above 255 and a trailing space all give the same message.
  for (const char* bad : {"localhost", "example.com", "1.2.3", "", "256.1.1.1", "1.2.3.4 "}) {
    try {
      ClientSettings(2, 8192, bad, 80, 0);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const engine::ArgumentError& e) {
      EXPECT_STREQ(e.what(), "An invalid IP address was specified.");
    }
  }
  // The port must fit 0 to 65535; the values just outside on either side raise the range error.
  EXPECT_THROW(ClientSettings(2, 8192, "127.0.0.1", 65536, 0), engine::ArgumentOutOfRangeError);
  EXPECT_THROW(ClientSettings(2, 8192, "127.0.0.1", -1, 0), engine::ArgumentOutOfRangeError);

  const ServerSettings server(100, 50, 8192, 7000, 100);
  EXPECT_EQ(server.NumConnections, 100);
  // The I/O count is the sum of the first two arguments, 100 + 50. No address is passed, so the
  // server listens on every IPv4 interface.
  EXPECT_EQ(server.NumIO, 150);
  EXPECT_EQ(server.BufferSize, 8192);
  EXPECT_EQ(server.Backlog, 100);
  EXPECT_EQ(server.EndPoint.address().to_string(), "0.0.0.0");
  EXPECT_EQ(server.EndPoint.port(), 7000);
}

}  // namespace
}  // namespace Net
