// Loopback ports for test servers.
#pragma once

#include <chrono>
#include <vector>

namespace keel::testing {

// A TCP port on 127.0.0.1 that nothing listened on a moment ago. Another process may still
// take it before the caller binds, so servers that bind it retry with a new one on failure.
int FreePort();

// A listening TCP socket on 127.0.0.1 at a port the kernel picks (no race with other
// processes); stores the port in *port. Throws std::runtime_error on failure.
int ListenOnLoopback(int* port);

// A blocking TCP socket connected to 127.0.0.1:port (the caller closes it), or -1 when the
// connection is refused.
int ConnectToLoopback(int port);

// True once 127.0.0.1:port accepts a connection, false when `timeout` passes first.
bool WaitForPort(int port, std::chrono::milliseconds timeout);

// A listener on 127.0.0.1 whose accept queue is full: the kernel drops the handshake of every
// further connection to Port(), so a connect to it stays pending until the connecting side
// gives up. Closed with its queued connections at destruction.
class FullListener {
 public:
  FullListener();
  ~FullListener();
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  int Port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace keel::testing
