// A loopback TCP listener that accepts connections and never answers: the peer for tests of
// time limits and aborts. It reads and drops whatever a client sends, so the client's request
// goes out completely and only the reply is missing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "engine/testing/LoopbackServerThread.h"

namespace keel::testing {

class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int Port() const { return loop_.Port(); }
  // "http://127.0.0.1:PORT" + path.
  std::string Url(const std::string& path = "/") const;
  // Connections accepted so far.
  int Connections() const;
  // Waits until at least `n` connections were accepted; false when `timeout` passes first.
  bool WaitForConnections(int n, std::chrono::milliseconds timeout) const;

 private:
  void Run();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int connections_ = 0;
  LoopbackServerThread loop_;
};

}  // namespace keel::testing
