// The loopback peers of the transport tests stop whatever their clients still do: a test that
// ends while its client is connected must not wait for that client to hang up.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "net/tests/NetPeers.h"

// A namespace of its own: the jumbo build puts this file beside others with their own helpers.
namespace peers_test {
namespace {

// A plain client connected to 127.0.0.1:port, closed when it goes.
struct RawClient {
  explicit RawClient(int port) : fd(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() { close(fd); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  int fd;
  bool connected = false;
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
