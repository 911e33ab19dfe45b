/*
 * Parks the server's thread inside a reply until the test calls Release. Hold and WaitUntilHeld
 * share one mutex and condition variable: holding_ tells the test that a reply has stopped,
 * released_ tells the reply to go on and is not set back.
 */
#include "engine/testing/HeldReplyServer.h"

#include <utility>

namespace keel::testing {

HeldReplyServer::HeldReplyServer(std::string body, size_t holdAfter)
    : body_(std::move(body)), holdAfter_(holdAfter), server_([this](const HttpRequestRecord&) {
        HttpReply reply{200, "OK", {{"Content-Type", "application/octet-stream"}}, body_};
        reply.holdAfter = holdAfter_;
        reply.hold = [this] { Hold(); };
        return reply;
      }) {}

HeldReplyServer::~HeldReplyServer() {
  // The server's destructor joins its thread, which would wait in Hold without end if nothing
  // released it first.
  Release();
}

std::string HeldReplyServer::Location(const std::string& path) const {
  return "location = " + path + " { proxy_pass " + server_.Url("") + "; proxy_buffering off; }";
}

bool HeldReplyServer::WaitUntilHeld(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return holding_ > 0; });
}

void HeldReplyServer::Release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

void HeldReplyServer::Hold() {
  std::unique_lock lock(mutex_);
  if (released_) return;
  ++holding_;
  changed_.notify_all();
  changed_.wait(lock, [this] { return released_; });
  --holding_;
}

}  // namespace keel::testing
