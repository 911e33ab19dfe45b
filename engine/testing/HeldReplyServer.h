// An upstream for nginx that holds the reply to one address part-way until the test lets it
// go. Tests that must see a download in the middle (a process cut short, a server that goes
// away) cannot count on a rate limit for that: nginx sends a second's worth of a limited reply
// at once, and a loaded machine lets whole downloads pass between two looks. A held reply
// stays in the middle for as long as the test needs, whatever the speed of the machine.
//
// nginx passes the address on unbuffered (Location()), so everything sent before the hold
// reaches the client. Every reply is the whole body with status 200, whatever was asked.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "engine/testing/LoopbackHttpServer.h"

namespace keel::testing {

class HeldReplyServer {
 public:
  // Replies with `body`, holding each reply after its first `holdAfter` bytes until Release().
  HeldReplyServer(std::string body, size_t holdAfter);
  // Releases what is held, then stops.
  ~HeldReplyServer();
  HeldReplyServer(const HeldReplyServer&) = delete;
  HeldReplyServer& operator=(const HeldReplyServer&) = delete;

  // This server's own address, for a client that talks to it directly.
  std::string Url(const std::string& path = "/") const { return server_.Url(path); }
  // The nginx directives that send requests for `path` here (NginxServer::Options).
  std::string Location(const std::string& path) const;
  // Waits until a reply is being held; false when `timeout` passes first.
  bool WaitUntilHeld(std::chrono::milliseconds timeout) const;
  // Lets every held reply go on, and every later one go out whole.
  void Release();
  // Requests that reached this server so far.
  std::vector<HttpRequestRecord> Requests() const { return server_.Requests(); }

 private:
  void Hold();

  std::string body_;
  size_t holdAfter_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool released_ = false;
  int holding_ = 0;
  LoopbackHttpServer server_;  // last: stopped before the state its handler uses
};

}  // namespace keel::testing
