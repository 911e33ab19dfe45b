// The loopback peers of the transport tests stop whatever their clients still do: a test that
// ends while its client is connected must not wait for that client to hang up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "engine/testing/Ports.h"
#include "net/tests/NetPeers.h"

// A namespace of its own: the jumbo build puts this file beside others with their own helpers.
namespace peers_test {
namespace {

// A plain client connected to 127.0.0.1:port, closed when it goes.
struct RawClient {
  explicit RawClient(int port) : fd(keel::testing::ConnectToLoopback(port)), connected(fd >= 0) {}
  ~RawClient() {
    if (fd >= 0) close(fd);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  int fd;
  bool connected;
};

TEST(WirePeer, StopsAtOnceWhileItsClientStaysConnected) {
  // The peer stops right after its client connected, whether or not its accept has returned
  // yet: each way round, and the instant in between, must end without the client's help.
  for (int i = 0; i < 300; ++i) {
    std::optional<keel::nettest::WirePeer> peer;
    peer.emplace();
    const RawClient client(peer->Port());
    ASSERT_TRUE(client.connected);
    peer.reset();  // hangs here for good if the peer waits for the client
  }
}

}  // namespace
}  // namespace peers_test
