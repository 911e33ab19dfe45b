/*
 * Starts a private Xvfb and drives it through outside programs. The constructor learns the display
 * number through a pipe, and Run passes it to each tool as DISPLAY while collecting the tool's
 * output and exit code. Xdotool, WaitForWindow and Capture are built on Run, and the destructor
 * stops the server. Children are reaped through WaitUntil, or by a blocking waitpid after SIGKILL.
 */
#include "engine/testing/window/XDisplay.h"

#include "engine/testing/Wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace keel::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The environment of this process with DISPLAY set to `display`.
std::vector<std::string> EnvironmentWith(const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // An inherited DISPLAY is left out, so the tool finds just the one added below.
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  }
  env.push_back("DISPLAY=" + display);
  return env;
}

// The result points into strings, which must stay alive and unchanged until the spawn call
// returns. The final null ends the list, as exec requires.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Waits for `pid` until `deadline`; its exit code, or -1 when it is still running.
int WaitUntil(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    // A death by signal becomes 128 plus its number, as in a shell: SIGKILL, 9, gives 137. That
    // keeps -1 free for a child that is still running or cannot be waited for.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return -1;
    if (Clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Asks politely, allows five seconds, then kills. The last waitpid may block because SIGKILL
// cannot be ignored, and it keeps the child from staying a zombie.
void End(pid_t pid) {
  kill(pid, SIGTERM);
  if (WaitUntil(pid, Clock::now() + std::chrono::seconds(5)) < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

bool Executable(const char* path) {
  return access(path, X_OK) == 0;
}

}  // namespace

bool XToolsAvailable() {
  return Executable("/usr/bin/Xvfb") && Executable("/usr/bin/xdotool") &&
         Executable("/usr/bin/import");
}

XDisplay::XDisplay(int width, int height) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = {
      "/usr/bin/Xvfb", "-displayfd", "3",
      "-screen",       "0",          std::to_string(width) + "x" + std::to_string(height) + "x24",
      "-nolisten",     "tcp",        "-noreset"};
  auto argv = Pointers(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Both pipe ends are close-on-exec; the copy made as descriptor 3 is the one Xvfb inherits,
  // matching -displayfd 3 above.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, read reports end of file if Xvfb exits early, and the loop
  // below stops without using up the deadline.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    pid_ = -1;
    throw std::runtime_error("cannot start Xvfb");
  }
  // Xvfb writes its display number once it accepts connections.
  std::string line;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    // The short poll lets the deadline be checked about ten times a second while nothing arrives.
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[32];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    // The number may arrive in pieces, so text is gathered until the newline shows that it is
    // complete.
    line.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (line.find('\n') == std::string::npos) {
    // The destructor will not run after a throw, so the server is ended here.
    End(pid_);
    pid_ = -1;
    throw std::runtime_error("Xvfb did not come up");
  }
  // For example, "99\n" gives the name ":99" and the socket path /tmp/.X11-unix/X99.
  name_ = ":" + line.substr(0, line.find('\n'));
  const std::string socket = "/tmp/.X11-unix/X" + name_.substr(1);
  if (!std::filesystem::exists(socket)) {
    End(pid_);
    pid_ = -1;
    throw std::runtime_error("Xvfb reported " + name_ + " but has no socket " + socket);
  }
}

XDisplay::~XDisplay() {
  if (pid_ > 0) End(pid_);
}

XDisplay::ToolResult XDisplay::Run(const std::vector<std::string>& argvIn,
                                   std::chrono::milliseconds limit) const {
  ToolResult result;
  int out[2];
  // A failed pipe or spawn returns the default result, with exit code -1 and no output.
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  std::vector<std::string> args = argvIn;
  std::vector<std::string> env = EnvironmentWith(name_);
  auto argv = Pointers(args);
  auto envp = Pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The read loop ends at end of file, which cannot come while this process holds a write end.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return result;
  }
  const auto deadline = Clock::now() + limit;
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    if (ready > 0) {
      char buf[65536];
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      result.out.append(buf, static_cast<size_t>(n));
    }
    // Checked after data too, so a tool that never stops writing is still killed at the limit.
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
  }
  close(out[0]);
  // A tool can close its output before it exits, so it gets five more seconds. One killed in the
  // loop is reaped here and reports 137.
  result.exitCode = WaitUntil(pid, deadline + std::chrono::seconds(5));
  if (result.exitCode < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return result;
}

std::string XDisplay::Xdotool(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  const ToolResult r = Run(argv);
  std::string shown;
  for (const auto& a : args) shown += " " + a;
  // EXPECT_EQ marks the test as failed but does not stop it, so the caller still gets the output.
  EXPECT_EQ(r.exitCode, 0) << "xdotool" << shown;
  return r.out;
}

std::string XDisplay::WaitForWindow(pid_t pid, std::chrono::milliseconds limit) const {
  std::string id;
  Eventually(
      [&] {
        const ToolResult r =
            Run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
        // xdotool search fails while nothing matches, which here means to look again. If several
        // windows match, the first line is taken.
        if (r.exitCode != 0) return false;
        id = r.out.substr(0, r.out.find('\n'));
        return !id.empty();
      },
      limit);
  return id;
}

XDisplay::Image::Pixel XDisplay::Image::At(int x, int y) const {
  // No stored byte is negative, so a point outside the image, or in an empty one, cannot match a
  // real colour.
  if (x < 0 || y < 0 || x >= width || y >= height) return {-1, -1, -1};
  // Rows follow each other without padding, three bytes a pixel: in an image 100 wide, x 5 and y 2
  // give (200 + 5) * 3 = 615.
  const size_t i =
      (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

XDisplay::Image XDisplay::Capture(const std::string& window) const {
  Image image;
  const ToolResult geometry = Run({"xdotool", "getwindowgeometry", "--shell", window});
  if (geometry.exitCode != 0) return image;
  int w = 0, h = 0;
  std::istringstream lines(geometry.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("WIDTH=", 0) == 0) w = std::atoi(line.c_str() + 6);
    if (line.rfind("HEIGHT=", 0) == 0) h = std::atoi(line.c_str() + 7);
  }
  // The rgb: format is bare pixel data without a header, so the size has to come from the geometry
  // query above.
  const ToolResult shot = Run({"import", "-window", window, "-depth", "8", "rgb:-"});
  // A window resized between the two calls usually gives a byte count that does not fit, and the
  // image stays empty. 640 by 480 needs exactly 921600 bytes.
  if (shot.exitCode != 0 || w <= 0 || h <= 0 ||
      shot.out.size() != static_cast<size_t>(w) * static_cast<size_t>(h) * 3) {
    return image;
  }
  image.width = w;
  image.height = h;
  image.rgb.assign(shot.out.begin(), shot.out.end());
  return image;
}

}  // namespace keel::testing
