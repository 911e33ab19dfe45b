/*
 * Hands out loopback sockets and ports by binding to port 0 and asking the kernel which port it
 * chose. FreePort gives the port up again, while ListenOnLoopback keeps the socket open and passes
 * its ownership to the caller. WaitForPort probes with ConnectToLoopback, and FullListener
 * connects to itself to use up its own queue.
 */
#include "engine/testing/Ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "engine/testing/Wait.h"

namespace keel::testing {

namespace {

// Port and address are stored in network byte order; port 0 asks bind to pick one.
sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket() failed");
  sockaddr_in a = Loopback(0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    throw std::runtime_error("bind to 127.0.0.1:0 failed");
  }
  socklen_t len = sizeof a;
  // Replaces the 0 in a.sin_port with the port that bind assigned.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

int ListenOnLoopback(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket() failed");
  sockaddr_in a = Loopback(0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
    close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

int ConnectToLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = Loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A successful probe is a real connection that closes without sending anything, so a server that
// counts its connections sees one more.
bool WaitForPort(int port, std::chrono::milliseconds timeout) {
  return Eventually(
      [port] {
        const int fd = ConnectToLoopback(port);
        if (fd < 0) return false;
        close(fd);
        return true;
      },
      timeout);
}

FullListener::FullListener() {
  listener_ = ListenOnLoopback(&port_);
  // The fillers take every place of a queue of the shortest length.
  if (listen(listener_, 0) != 0) {
    // The destructor does not run when a constructor throws, so the listener is closed here.
    close(listener_);
    throw std::runtime_error("cannot shorten the accept queue");
  }
  for (int i = 0; i < 3; ++i) {
    // Non-blocking, because a connect that finds the queue full would otherwise hang the
    // constructor. Its result is ignored: a pending handshake is expected.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    sockaddr_in a = Loopback(port_);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers_.push_back(fd);
  }
}

FullListener::~FullListener() {
  for (int fd : fillers_) close(fd);
  close(listener_);
}

}  // namespace keel::testing
