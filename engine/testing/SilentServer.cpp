/*
 * Accepts connections on one background thread and discards their input. Run polls the wake
 * descriptor, the listener and the clients together, and publishes only the accepted count under
 * mutex_, where the test's thread reads or waits for it.
 */
#include "engine/testing/SilentServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace keel::testing {

SilentServer::SilentServer() {
  loop_.Start([this] { Run(); });
}

SilentServer::~SilentServer() = default;

std::string SilentServer::Url(const std::string& path) const {
  return loop_.Url(path);
}

int SilentServer::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool SilentServer::WaitForConnections(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The count never goes down when a client leaves, so a connection that came and went before this
  // call still counts.
  return changed_.wait_for(lock, timeout, [&] { return connections_ >= n; });
}

void SilentServer::Run() {
  std::vector<int> clients;
  for (;;) {
    std::vector<pollfd> fds{{loop_.WakeFd(), POLLIN, 0}, {loop_.ListenFd(), POLLIN, 0}};
    for (int c : clients) fds.push_back({c, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      const int c = accept4(loop_.ListenFd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        clients.push_back(c);
        std::lock_guard lock(mutex_);
        ++connections_;
        changed_.notify_all();
      }
    }
    // Walks the polled snapshot, not clients, so erasing a closed client is harmless here; a
    // client accepted this round is first polled in the next.
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      char buf[4096];
      const ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
      if (n <= 0) {
        close(fds[i].fd);
        std::erase(clients, fds[i].fd);
      }
    }
  }
  for (int c : clients) close(c);
}

}  // namespace keel::testing
