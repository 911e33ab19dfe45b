// A small HTTP/1.1 server of our own on 127.0.0.1, for tests that need to see what a client
// sent (POST bodies, headers) or to answer in a way a static file server cannot. One request
// per connection ("Connection: close"), bodies by Content-Length, "Expect: 100-continue"
// honoured; connections are served one after another on one thread, which is all tests need.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/testing/LoopbackServerThread.h"

namespace keel::testing {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequestRecord {
  std::string method;
  std::string target;  // "/path?query" as sent
  HttpHeaders headers;
  std::string body;
  // Value of the first header of that name (case-insensitive), "" when absent.
  std::string Header(const std::string& name) const;
};

struct HttpReply {
  int status = 200;
  std::string reason = "OK";
  HttpHeaders headers;  // Content-Length and Connection are added
  std::string body;
  // When set, the head and the first `holdAfter` bytes of the body go out, then `hold` runs on
  // the server's thread (it may block until the test lets the reply go) before the rest does.
  std::function<void()> hold = nullptr;
  size_t holdAfter = 0;
};

class LoopbackHttpServer {
 public:
  // Runs on the server's thread, once per request; an exception becomes a 500 reply.
  using Handler = std::function<HttpReply(const HttpRequestRecord&)>;

  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int Port() const { return loop_.Port(); }
  std::string Url(const std::string& path = "/") const;
  // Every request served so far, in order.
  std::vector<HttpRequestRecord> Requests() const;
  // Waits until at least `n` requests were served; false when `timeout` passes first.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;

 private:
  void Run();
  void Serve(int fd);
  // Reads more bytes into `buf`; false on end, error, stop or 5 s of silence.
  bool ReadMore(int fd, std::string& buf);

  Handler handler_;
  mutable std::mutex mutex_;
  mutable std::condition_variable served_;
  std::vector<HttpRequestRecord> requests_;
  LoopbackServerThread loop_;
};

}  // namespace keel::testing
