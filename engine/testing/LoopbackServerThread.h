// The common part of the test servers of our own: a listening socket on 127.0.0.1 at a port
// the kernel picks, a thread that serves it, and the wake descriptor that stops that thread
// (its loop polls WakeFd() beside what it waits on, and returns once it is readable). The
// owning server declares it last, so that the thread is stopped and joined before anything it
// uses goes.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace keel::testing {

class LoopbackServerThread {
 public:
  // Listens; throws std::runtime_error when it cannot.
  LoopbackServerThread();
  // Wakes the thread, joins it and closes both descriptors.
  ~LoopbackServerThread();
  LoopbackServerThread(const LoopbackServerThread&) = delete;
  LoopbackServerThread& operator=(const LoopbackServerThread&) = delete;

  // Starts the serving thread (once, from the owner's constructor).
  void Start(std::function<void()> serve);

  int Port() const { return port_; }
  // "http://127.0.0.1:PORT" + path.
  std::string Url(const std::string& path) const;
  int ListenFd() const { return listenFd_; }
  int WakeFd() const { return wakeFd_; }

 private:
  int listenFd_ = -1;
  int wakeFd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace keel::testing
