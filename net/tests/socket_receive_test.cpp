// How a connection receives: it reads only when its socket has bytes, into a slice lent for
// that receive alone, so that nothing waits unread and an idle connection holds no receive
// memory; and the slices themselves, shared by every network of the process.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/testing/Wait.h"
#include "net/NetSettings.h"
#include "net/sockets/Network.h"
#include "net/sockets/SocketAsyncEventArgs.h"
#include "net/sockets/SocketSettings.h"
#include "net/sockets/detail/ReceiveSlices.h"
#include "net/tests/HeldProcessor.h"
#include "net/tests/NetPeers.h"
#include "net/tests/SocketClient.h"

// A namespace of its own: the jumbo build puts this file beside others with their own helpers.
namespace socket_receive_test {
namespace {

using keel::nettest::HeldProcessor;
using keel::nettest::Releaser;
using keel::testing::PumpUntil;
using Net::Sockets::NetworkEventArgs;
using Net::Sockets::NetworkEventType;
using Net::Sockets::SocketAsyncEventArgs;
using Net::Sockets::detail::ReceiveSlices;
using Bytes = std::vector<uint8_t>;
using keel::nettest::Filled;
using keel::nettest::Frame;
using Client = keel::nettest::SocketClient;

// The slice size of every socket network of the game.
constexpr int kSlice = 8192;

class SocketReceive : public ::testing::Test {
 protected:
  void SetUp() override {
    Net::DefineNetSettings();
    Net::Sockets::DefineSocketSettings();
  }
  engine::LogCapture log_;
};

// `count` frames of sizes that end anywhere in a read, back to back.
std::vector<Bytes> Payloads(int count) {
  std::vector<Bytes> out;
  for (int i = 0; i < count; ++i) out.push_back(Filled(static_cast<size_t>(i * 37 % 700), i));
  return out;
}

Bytes Stream(const std::vector<Bytes>& payloads) {
  Bytes out;
  for (const Bytes& p : payloads) {
    const Bytes f = Frame(p);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

TEST_F(SocketReceive, AGreetingWrittenAsTheConnectionOpensIsDelivered) {
  // The peer writes while the client is still taking the connection in: bytes that came
  // before the client began to wait for any must not wait for more bytes to be noticed.
  for (int attempt = 0; attempt < 10; ++attempt) {
    SCOPED_TRACE(attempt);
    keel::nettest::WirePeer peer;
    Client c(peer.Port());
    c.node.Start();
    peer.Write(Frame({1, 2, 3}));
    ASSERT_TRUE(c.Pump([&] { return c.received.size() == 1 || c.Saw("ConnectFailed"); }));
    ASSERT_TRUE(c.Saw("Connect"));
    ASSERT_EQ(c.received.size(), 1u);
    EXPECT_TRUE(c.received[0] == (Bytes{1, 2, 3}));
  }
}

TEST_F(SocketReceive, BytesThatArrivedDuringAReceiveAreReadWithoutMoreArriving) {
  keel::nettest::WirePeer peer;
  auto processor = std::make_shared<HeldProcessor>();
  const Net::ClientSettings settings(2, kSlice, "127.0.0.1", peer.Port(), 0);
  const std::vector<Bytes> payloads = Payloads(120);
  const Bytes burst = Stream(payloads);
  ASSERT_GT(burst.size(), size_t{4} * kSlice);
  std::vector<Bytes> received;
  {
    Net::Sockets::Network network(settings, processor);
    const Releaser releaser{*processor};
    network.InitClient(settings);
    network.Connect(settings);
    Net::Sockets::SocketPtr socket;
    const auto drain = [&] {
      std::shared_ptr<NetworkEventArgs> e;
      while (processor->TryDequeueEvent(e)) {
        if (e->Type == NetworkEventType::Connect) socket = e->Socket;
        if (e->Type == NetworkEventType::Receive) received.push_back(e->Message->Data);
      }
    };
    ASSERT_TRUE(PumpUntil(drain, [&] { return socket != nullptr; }));
    peer.Write(Frame({1}));
    ASSERT_TRUE(processor->WaitHeld());
    // Several reads' worth lands while the first receive is being cut, and then nothing more
    // comes: no new readiness will tell of it.
    peer.Write(burst);
    ASSERT_TRUE(PumpUntil([] {},
                          [&] {
                            int unread = 0;
                            return ioctl(socket->native_handle(), FIONREAD, &unread) == 0 &&
                                   unread == static_cast<int>(burst.size());
                          }));
    processor->Release();
    ASSERT_TRUE(PumpUntil(drain, [&] { return received.size() == payloads.size() + 1; }));
    // Idle and still connected: the connection holds no slice between receives.
    EXPECT_TRUE(keel::testing::Eventually([] { return ReceiveSlices::For(kSlice).Lent() == 0; }));
    EXPECT_TRUE(socket->is_open());
  }
  ASSERT_EQ(received.size(), payloads.size() + 1);
  EXPECT_TRUE(received[0] == Bytes{1});
  EXPECT_TRUE(std::equal(payloads.begin(), payloads.end(), received.begin() + 1));
}

// A slice size that no network of the tests uses: these slices are the test's alone.
constexpr int kTestSlice = 1000;

TEST(ReceiveSlices, TheSliceLastGivenBackIsLentFirstAndAReceiveEndsWithout) {
  ReceiveSlices& slices = ReceiveSlices::For(kTestSlice);
  EXPECT_EQ(&ReceiveSlices::For(kTestSlice), &slices);
  EXPECT_NE(&ReceiveSlices::For(kTestSlice + 1), &slices);
  SocketAsyncEventArgs a, b;
  const uint8_t* first = nullptr;
  {
    const ReceiveSlices::Lease la(slices, a);
    ASSERT_NE(a.Buffer(), nullptr);
    EXPECT_EQ(a.Count(), kTestSlice);
    first = a.Buffer() + a.Offset();
    {
      const ReceiveSlices::Lease lb(slices, b);
      EXPECT_NE(b.Buffer() + b.Offset(), first);
      EXPECT_EQ(slices.Lent(), 2);
    }
    EXPECT_EQ(b.Buffer(), nullptr);
    EXPECT_EQ(b.Count(), 0);
    EXPECT_EQ(slices.Lent(), 1);
  }
  EXPECT_EQ(slices.Lent(), 0);
  EXPECT_EQ(a.Buffer(), nullptr);
  const ReceiveSlices::Lease again(slices, b);
  EXPECT_EQ(b.Buffer() + b.Offset(), first);
}

TEST(ReceiveSlices, ReceivesBeyondTheSlabReadIntoSlicesOfTheirOwn) {
  ReceiveSlices& slices = ReceiveSlices::For(kTestSlice);
  std::vector<SocketAsyncEventArgs> records(ReceiveSlices::kSlabSlices + 2);
  std::vector<std::unique_ptr<ReceiveSlices::Lease>> leases;
  std::set<const uint8_t*> starts;
  for (auto& r : records) {
    leases.push_back(std::make_unique<ReceiveSlices::Lease>(slices, r));
    ASSERT_NE(r.Buffer(), nullptr);
    EXPECT_EQ(r.Count(), kTestSlice);
    starts.insert(r.Buffer() + r.Offset());
    // Every byte of every slice is the receive's own.
    std::fill_n(r.Buffer() + r.Offset(), kTestSlice, uint8_t{0x7f});
  }
  EXPECT_EQ(starts.size(), records.size());
  EXPECT_EQ(slices.Lent(), ReceiveSlices::kSlabSlices);
  leases.clear();
  EXPECT_EQ(slices.Lent(), 0);
  for (auto& r : records) EXPECT_EQ(r.Buffer(), nullptr);
}

TEST(ReceiveSlices, ASliceSizeMustBePositive) {
  EXPECT_THROW(ReceiveSlices::For(0), engine::ArgumentOutOfRangeError);
  EXPECT_THROW(ReceiveSlices::For(-8), engine::ArgumentOutOfRangeError);
}

}  // namespace
}  // namespace socket_receive_test
