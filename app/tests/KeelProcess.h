// The executables under test as processes: keel (and the demo game server) started with their
// output in files of a test's folder, waited for with a deadline, and the demo content packed
// the way `make demo` packs it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/testing/TempDir.h"

extern char** environ;

namespace keel::apptest {

namespace fs = std::filesystem;
using keel::testing::TempDir;

inline const std::string kSource = std::string(KEEL_SOURCE_DIR) + "/demo/content";
inline const std::string kApp = std::string(KEEL_SOURCE_DIR) + "/demo/app";
inline const std::string kHotfix = std::string(KEEL_SOURCE_DIR) + "/demo/hotfix";

struct ProcessOptions {
  std::string input;               // standard input
  std::vector<std::string> env;    // "KEY=VALUE" entries set for the process
  std::vector<std::string> unset;  // variables the process must not see
};

// One process, its output in files of `dir` under `tag`; killed at destruction if it runs.
class Process {
 public:
  Process(const TempDir& dir, const std::string& tag, std::vector<std::string> argv,
          const ProcessOptions& options = {})
      : out_(dir / (tag + ".out")), err_(dir / (tag + ".err")) {
    const std::string in = dir.Write(tag + ".in", options.input);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string key = entry.substr(0, entry.find('='));
      bool drop = false;
      for (const auto& u : options.unset) drop = drop || key == u;
      for (const auto& s : options.env) drop = drop || key == s.substr(0, s.find('='));
      if (!drop) env.push_back(entry);
    }
    env.insert(env.end(), options.env.begin(), options.env.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  int Wait() {
    if (pid_ <= 0) return exit_;
    int status = 0;
    waitpid(pid_, &status, 0);
    Reaped(status);
    return exit_;
  }
  // Waits at most `seconds`; -1 (the process killed) when it had not ended by then.
  int WaitWithin(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        Reaped(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        Wait();
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exit_;
  }
  void Kill(int signal) {
    if (pid_ > 0) kill(pid_, signal);
  }
  std::string Out() const { return Read(out_); }
  std::string Err() const { return Read(err_); }

 private:
  void Reaped(int status) {
    pid_ = -1;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  static std::string Read(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec) ? keel::testing::ReadFile(path) : "";
  }
  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
  int exit_ = -1;
};

// The keel executable with `args`.
class Keel : public Process {
 public:
  Keel(const TempDir& dir, const std::string& tag, const std::vector<std::string>& args,
       const std::string& input = "")
      : Keel(dir, tag, args, ProcessOptions{input, {}, {}}) {}
  Keel(const TempDir& dir, const std::string& tag, const std::vector<std::string>& args,
       const ProcessOptions& options)
      : Process(dir, tag, WithProgram(args), options) {}

 private:
  static std::vector<std::string> WithProgram(const std::vector<std::string>& args) {
    std::vector<std::string> all = {KEEL_EXECUTABLE};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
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

// Packs the demo content (copied, so that a test may change it) into dir/out.
inline void PackDemo(const TempDir& dir, const std::vector<std::string>& extra = {}) {
  std::error_code ec;
  if (!fs::exists(dir / "src", ec)) fs::copy(kSource, dir / "src", fs::copy_options::recursive);
  std::vector<std::string> args = {"pack",     dir / "src", dir / "out", "--app", kApp,
                                   "--hotfix", kHotfix,     "--ship",    "none"};
  args.insert(args.end(), extra.begin(), extra.end());
  Keel pack(dir, "pack", args);
  ASSERT_EQ(pack.Wait(), 0) << pack.Err();
}

}  // namespace keel::apptest
