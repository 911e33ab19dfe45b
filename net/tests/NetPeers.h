// Real peers for the transport tests, started on loopback and stopped by their own process id:
// a recording peer, socat as an echo server and the demo game server.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/testing/ChildProcess.h"
#include "engine/testing/Ports.h"
#include "engine/testing/Wait.h"

namespace keel::nettest {

// Accepts one connection on loopback, records every byte it receives and writes or hangs up
// when told. Writing and hanging up wait for the accept first: a client counts as connected
// once the kernel has completed the handshake, which may be before accept() has returned here.
class WirePeer {
 public:
  WirePeer() {
    listener_ = keel::testing::ListenOnLoopback(&port_);
    thread_ = std::thread([this] {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd >= 0 && Keep(fd)) {
        char buf[4096];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) {
          std::lock_guard lock(mutex_);
          got_.insert(got_.end(), buf, buf + n);
        }
      }
      ended_ = true;
    });
  }
  ~WirePeer() {
    {
      // A connection accepted from here on is closed unread: its client may stay connected
      // past this peer, and a reader of it would never end.
      std::lock_guard lock(mutex_);
      stopping_ = true;
      if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    }
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    if (fd_ >= 0) close(fd_);
    close(listener_);
  }
  WirePeer(const WirePeer&) = delete;
  WirePeer& operator=(const WirePeer&) = delete;

  int Port() const { return port_; }
  std::vector<uint8_t> Got() const {
    std::lock_guard lock(mutex_);
    return got_;
  }
  void Write(const std::vector<uint8_t>& b) {
    if (WaitAccepted()) (void)!write(fd_, b.data(), b.size());
  }
  void Hangup() {
    if (WaitAccepted()) shutdown(fd_, SHUT_RDWR);
  }
  // Ends this side's writing only: the client reads the end, and everything it still sends
  // is recorded until it closes its side.
  void HalfClose() {
    if (WaitAccepted()) shutdown(fd_, SHUT_WR);
  }
  // Waits until the client has closed its side: from then on no byte can arrive, so Got() is
  // final. False when `limit` passes first.
  bool WaitForClientEnd(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    return WaitReaderEnded(limit);
  }
  // Aborts the connection: the client receives a reset instead of an orderly end.
  void Reset() {
    if (!WaitAccepted()) return;
    shutdown(fd_, SHUT_RD);  // ends the reader without sending anything
    if (!WaitReaderEnded(std::chrono::milliseconds(10000))) return;
    const linger abort{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(fd_.exchange(-1));
  }

 private:
  bool WaitAccepted() {
    return keel::testing::Eventually([&] { return fd_ >= 0; });
  }
  // The accepted connection is this peer's to read, unless the peer is stopping.
  bool Keep(int fd) {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      close(fd);
      return false;
    }
    fd_ = fd;
    return true;
  }
  // The reader stops at the end of the stream or at our own shutdown of the reading side.
  bool WaitReaderEnded(std::chrono::milliseconds limit) {
    return keel::testing::Eventually([&] { return ended_.load(); }, limit);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> fd_{-1};
  std::atomic<bool> ended_{false};
  mutable std::mutex mutex_;
  bool stopping_ = false;  // under mutex_
  std::vector<uint8_t> got_;
  std::thread thread_;
};

// Accepts one connection on loopback and reads nothing until Open(): the peer that stops
// reading. Its receive buffer is small and fixed, so a client can put only a little more than
// its own send buffer on the way. Once open it reads everything in pieces of 4 KiB and records
// it. If Open() has not come within `limit` it starts reading anyway and Forced() says so:
// the caller it was waiting for was held up.
class GatedPeer {
 public:
  explicit GatedPeer(std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
    listener_ = keel::testing::ListenOnLoopback(&port_);
    const int small = 4096;
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    thread_ = std::thread([this, limit] {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      fd_ = fd;
      {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return open_ || stop_; })) forced_ = true;
        if (stop_) return;
      }
      char buf[4096];
      for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) {
        std::lock_guard lock(mutex_);
        got_.insert(got_.end(), buf, buf + n);
      }
    });
  }
  ~GatedPeer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    if (fd_ >= 0) close(fd_);
    close(listener_);
  }
  GatedPeer(const GatedPeer&) = delete;
  GatedPeer& operator=(const GatedPeer&) = delete;

  int Port() const { return port_; }
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  bool Forced() const {
    std::lock_guard lock(mutex_);
    return forced_;
  }
  size_t Received() const {
    std::lock_guard lock(mutex_);
    return got_.size();
  }
  std::vector<uint8_t> Got() const {
    std::lock_guard lock(mutex_);
    return got_;
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> fd_{-1};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool stop_ = false;
  bool forced_ = false;
  std::vector<uint8_t> got_;
  std::thread thread_;
};

// socat echoing every byte back, one forked child per connection. Blocks of 4 KiB: socat
// writes a block into its own echo pipe only when select says it may, which guarantees room
// for PIPE_BUF bytes and no more; a larger block could block it on itself.
class SocatEcho {
 public:
  SocatEcho() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = keel::testing::FreePort();
      // Its own process group: the stop reaches the children it forked.
      proc_ = std::make_unique<keel::testing::ChildProcess>(
          std::vector<std::string>{
              "/usr/bin/socat", "-b4096",
              "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"},
          keel::testing::ChildProcess::Options{.ownGroup = true});
      if (keel::testing::WaitForPort(port_, std::chrono::milliseconds(5000))) return;
      proc_.reset();
    }
    throw std::runtime_error("socat did not come up");
  }
  int Port() const { return port_; }

 private:
  int port_ = 0;
  std::unique_ptr<keel::testing::ChildProcess> proc_;
};

// keel-demo-server on a port of its own choosing (it prints the port once it accepts).
class DemoServerProcess {
 public:
  DemoServerProcess()
      : proc_({KEEL_DEMO_SERVER, "--port", "0"}, {.pipeStdout = true, .ownGroup = true}) {
    const std::string line =
        proc_.ReadLineWith("listening on 127.0.0.1:", std::chrono::milliseconds(10000));
    if (line.empty()) throw std::runtime_error("the demo server did not come up");
    port_ = std::stoi(line.substr(line.rfind(':') + 1));
  }
  int Port() const { return port_; }

 private:
  keel::testing::ChildProcess proc_;
  int port_ = 0;
};

}  // namespace keel::nettest
