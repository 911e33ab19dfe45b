// Real peers for the transport tests, started on loopback and stopped by their own process id:
// socat as an echo server, the demo game server, and a polling helper for main-thread loops.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/testing/Ports.h"

extern char** environ;

namespace keel::nettest {

// Calls `step` until `done` holds or `limit` passes; true when `done` held. Each round yields
// the thread briefly, so worker threads get their turn on a small machine.
inline bool PumpUntil(const std::function<void()>& step, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    step();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Accepts one connection on loopback, records every byte it receives and writes or hangs up
// when told. Writing and hanging up wait for the accept first: a client counts as connected
// once the kernel has completed the handshake, which may be before accept() has returned here.
class WirePeer {
 public:
  WirePeer() {
    listener_ = keel::testing::ListenOnLoopback(&port_);
    thread_ = std::thread([this] {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd >= 0) {
        fd_ = fd;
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
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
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
    return PumpUntil([] {}, [&] { return fd_ >= 0; });
  }
  // The reader stops at the end of the stream or at our own shutdown of the reading side.
  bool WaitReaderEnded(std::chrono::milliseconds limit) {
    return PumpUntil([] {}, [&] { return ended_.load(); }, limit);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> fd_{-1};
  std::atomic<bool> ended_{false};
  mutable std::mutex mutex_;
  std::vector<uint8_t> got_;
  std::thread thread_;
};

// A child process in its own process group, ended (the whole group: socat forks one child
// per connection) and reaped at destruction.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, bool captureStdout) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (captureStdout) {
      if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
      posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const int err = posix_spawn(&pid_, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (captureStdout) {
      close(pipeFds[1]);
      out_ = pipeFds[0];
    }
    if (err != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + argv[0]);
    }
  }
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Stop() {
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (out_ >= 0) {
      close(out_);
      out_ = -1;
    }
  }

  // Reads stdout up to the first line that contains `marker`; "" when `limit` passes first.
  std::string ReadLineWith(const std::string& marker, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string buf;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char c[256];
      const ssize_t n = read(out_, c, sizeof c);
      if (n <= 0) return "";
      buf.append(c, static_cast<size_t>(n));
      for (size_t nl; (nl = buf.find('\n')) != std::string::npos; buf.erase(0, nl + 1)) {
        const std::string line = buf.substr(0, nl);
        if (line.find(marker) != std::string::npos) return line;
      }
    }
    return "";
  }

  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// socat echoing every byte back, one forked child per connection. Blocks of 4 KiB: socat
// writes a block into its own echo pipe only when select says it may, which guarantees room
// for PIPE_BUF bytes and no more; a larger block could block it on itself.
class SocatEcho {
 public:
  SocatEcho() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = keel::testing::FreePort();
      proc_ = std::make_unique<ChildProcess>(
          std::vector<std::string>{
              "/usr/bin/socat", "-b4096",
              "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"},
          false);
      if (keel::testing::WaitForPort(port_, std::chrono::milliseconds(5000))) return;
      proc_.reset();
    }
    throw std::runtime_error("socat did not come up");
  }
  int Port() const { return port_; }

 private:
  int port_ = 0;
  std::unique_ptr<ChildProcess> proc_;
};

// keel-demo-server on a port of its own choosing (it prints the port once it accepts).
class DemoServerProcess {
 public:
  DemoServerProcess() : proc_(std::vector<std::string>{KEEL_DEMO_SERVER, "--port", "0"}, true) {
    const std::string line =
        proc_.ReadLineWith("listening on 127.0.0.1:", std::chrono::milliseconds(10000));
    if (line.empty()) throw std::runtime_error("the demo server did not come up");
    port_ = std::stoi(line.substr(line.rfind(':') + 1));
  }
  int Port() const { return port_; }

 private:
  ChildProcess proc_;
  int port_ = 0;
};

}  // namespace keel::nettest
