/*
 * Serves HTTP on a single thread: Run accepts a connection, Serve reads and parses one request
 * through ReadMore, calls the handler, records the request and sends the reply. The thread shares
 * requests_ with the test under mutex_, and served_ wakes WaitForRequests after each addition. A
 * request that is malformed, too large or cut short is dropped without a reply or a record.
 */
#include "engine/testing/LoopbackHttpServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "engine/core/Text.h"

namespace keel::testing {

namespace {

constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 64 * 1024 * 1024;

bool SendAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // send() may take only part of the data, hence the loop; MSG_NOSIGNAL makes a client that has
    // gone away an error here instead of a SIGPIPE that ends the test process.
    const ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string HttpRequestRecord::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (engine::text::EqualsIgnoreCase(k, name)) return v;
  }
  return "";
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
  loop_.Start([this] { Run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

std::string LoopbackHttpServer::Url(const std::string& path) const {
  return loop_.Url(path);
}

std::vector<HttpRequestRecord> LoopbackHttpServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool LoopbackHttpServer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return served_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void LoopbackHttpServer::Run() {
  for (;;) {
    pollfd fds[2] = {{loop_.WakeFd(), POLLIN, 0}, {loop_.ListenFd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    // The wake descriptor is not read here or in ReadMore, so it stays readable: a stop that
    // interrupts ReadMore is seen again here and ends the loop.
    if (fds[0].revents) return;
    if (!(fds[1].revents & POLLIN)) continue;
    const int c = accept4(loop_.ListenFd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    Serve(c);
    close(c);
  }
}

bool LoopbackHttpServer::ReadMore(int fd, std::string& buf) {
  pollfd fds[2] = {{loop_.WakeFd(), POLLIN, 0}, {fd, POLLIN, 0}};
  if (poll(fds, 2, 5000) <= 0 || fds[0].revents) return false;
  char chunk[16384];
  const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buf.append(chunk, static_cast<size_t>(n));
  return true;
}

void LoopbackHttpServer::Serve(int fd) {
  std::string buf;
  size_t headEnd;
  while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
    if (buf.size() > kMaxHead || !ReadMore(fd, buf)) return;
  }
  HttpRequestRecord req;
  const std::string head = buf.substr(0, headEnd);
  // What remains after the blank line is the start of the body, which may have arrived together
  // with the head.
  buf.erase(0, headEnd + 4);
  size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const auto sp1 = requestLine.find(' ');
  const auto sp2 = requestLine.find(' ', sp1 == std::string::npos ? sp1 : sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return;
  req.method = requestLine.substr(0, sp1);
  // For "POST /a?b=1 HTTP/1.1" the spaces are at 4 and 11, so the target is the 11 - 4 - 1 = 6
  // characters from 5.
  req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  while (lineEnd != std::string::npos) {
    const size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string line =
        head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    req.headers.emplace_back(
        line.substr(0, colon),
        std::string(engine::text::Trim(std::string_view(line).substr(colon + 1))));
  }

  HttpReply reply;
  bool haveReply = false;
  const std::string length = req.Header("Content-Length");
  if (!req.Header("Transfer-Encoding").empty()) {
    // The handler is not called for such a request, but it is still recorded, with an empty body.
    reply = HttpReply{411, "Length Required", {}, "send a Content-Length\n"};
    haveReply = true;
  } else if (!length.empty()) {
    size_t want = 0;
    try {
      want = std::stoul(length);
    } catch (...) {
      return;
    }
    if (want > kMaxBody) return;
    // A client that sent this header may hold its body back until the interim reply arrives, so it
    // must go out before the body is read.
    if (engine::text::EqualsIgnoreCase(req.Header("Expect"), "100-continue") &&
        !SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
      return;
    }
    while (buf.size() < want) {
      if (!ReadMore(fd, buf)) return;
    }
    req.body = buf.substr(0, want);
  }
  if (!haveReply) {
    try {
      reply = handler_(req);
    } catch (const std::exception& e) {
      // A failing handler is a failed test, not a dead test process.
      reply =
          HttpReply{500, "Internal Server Error", {}, std::string("handler failed: ") + e.what()};
    }
  }

  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
  for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
  {
    // Recorded before any byte of the reply goes out, so a client that has its answer finds the
    // request in Requests(). The lock ends before sending, so a held reply does not block the
    // test's calls.
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(req));
  }
  served_.notify_all();
  if (!reply.hold) {
    SendAll(fd, out + reply.body);
    return;
  }
  // With a body of 10 bytes, holdAfter 4 sends 4, holds, then sends 6; holdAfter 20 is cut to 10,
  // so the hold comes after the whole body.
  const size_t first = std::min(reply.holdAfter, reply.body.size());
  if (!SendAll(fd, out + reply.body.substr(0, first))) return;
  reply.hold();
  SendAll(fd, reply.body.substr(first));
}

}  // namespace keel::testing
