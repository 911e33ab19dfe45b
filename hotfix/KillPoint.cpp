#include "hotfix/KillPoint.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace hotfix {

void KillPoint(std::string_view point) {
  const char* at = std::getenv("KEEL_KILL_AT");
  if (!at || point != at) return;
  // Straight to the descriptor: the line must be out before the signal, whatever buffers.
  const std::string line = "hot update: killed at " + std::string(point) + " (KEEL_KILL_AT)\n";
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  ::raise(SIGKILL);
}

}  // namespace hotfix
