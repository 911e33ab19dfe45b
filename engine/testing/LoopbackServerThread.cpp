/*
 * Owns the listening socket, the wake descriptor and the thread that a test server's loop runs on,
 * from the constructor until the destructor has joined the thread.
 */
#include "engine/testing/LoopbackServerThread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

#include "engine/testing/Ports.h"

namespace keel::testing {

LoopbackServerThread::LoopbackServerThread() {
  listenFd_ = ListenOnLoopback(&port_);
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    close(listenFd_);
    throw std::runtime_error("eventfd() failed");
  }
}

LoopbackServerThread::~LoopbackServerThread() {
  // The order matters: wake, join, then close, because the loop polls both descriptors until it
  // returns.
  const uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  close(listenFd_);
  close(wakeFd_);
}

void LoopbackServerThread::Start(std::function<void()> serve) {
  thread_ = std::thread(std::move(serve));
}

std::string LoopbackServerThread::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace keel::testing
