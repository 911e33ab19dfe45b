// The keel executable as a process, for the tests that meet it as a player or a developer
// would: its output goes to files the test reads while it runs, and nothing waits on it
// without a deadline except Wait().
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/testing/TempDir.h"

extern char** environ;

namespace keel::apptests {

using keel::testing::TempDir;

// One keel process, its output in files of `dir` under `tag`.
class Keel {
 public:
  Keel(const TempDir& dir, const std::string& tag, const std::vector<std::string>& args,
       const std::string& input = "")
      : out_(dir / (tag + ".out")), err_(dir / (tag + ".err")) {
    const std::string in = dir.Write(tag + ".in", input);
    std::vector<std::string> all = {KEEL_EXECUTABLE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Keel() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  int Wait() {
    if (pid_ <= 0) return exit_;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_;
  }
  // True once the process has ended (does not wait).
  bool Exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  void Kill(int signal) {
    if (pid_ > 0) kill(pid_, signal);
  }
  std::string Out() const { return Read(out_); }
  std::string Err() const { return Read(err_); }

 private:
  static std::string Read(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec) ? keel::testing::ReadFile(path) : "";
  }
  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
  int exit_ = -1;
};

// Polls `done` until it holds or `seconds` pass. The pause between looks leaves the processor
// to the process being watched: on a machine of two cores a spinning test takes one of them.
inline bool Eventually(const std::function<bool()>& done, double seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The address a `keel serve` process serves its folder at ("http://127.0.0.1:PORT/"), once it
// says so; "" when it has not within `seconds` (or ended first).
inline std::string ServeUrl(Keel& serve, double seconds = 30) {
  std::string url;
  Eventually(
      [&] {
        const std::string out = serve.Out();
        const size_t at = out.find(" at http://");
        const size_t end = out.find('\n', at);
        if (at != std::string::npos && end != std::string::npos) {
          url = out.substr(at + 4, end - at - 4);
          return true;
        }
        return serve.Exited();
      },
      seconds);
  return url;
}

}  // namespace keel::apptests
