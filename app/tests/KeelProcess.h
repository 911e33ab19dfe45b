// The executables under test as processes: keel (and the demo game server) started with their
// output in files of a test's folder, waited for with a deadline, and the demo content packed
// the way `make demo` packs it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/testing/ChildProcess.h"
#include "engine/testing/TempDir.h"
#include "engine/testing/Wait.h"

namespace keel::apptests {

using keel::testing::TempDir;

// Processes take their time on a loaded machine: waits on them have a generous limit.
constexpr std::chrono::seconds kProcessLimit{30};

inline const std::string kSource = std::string(KEEL_SOURCE_DIR) + "/demo/content";
inline const std::string kApp = std::string(KEEL_SOURCE_DIR) + "/demo/app";
inline const std::string kHotfix = std::string(KEEL_SOURCE_DIR) + "/demo/hotfix";

struct ProcessOptions {
  std::string input;               // standard input
  std::vector<std::string> env;    // "NAME=value" set for the process
  std::vector<std::string> unset;  // names removed from its environment
};

// One process, its output in files of `dir` under `tag`; killed if still running at the end.
class Process {
 public:
  Process(const TempDir& dir, const std::string& tag, const std::vector<std::string>& argv,
          const ProcessOptions& options = {})
      : out_(dir / (tag + ".out")),
        err_(dir / (tag + ".err")),
        process_(argv, {.stdinFile = dir.Write(tag + ".in", options.input),
                        .stdoutFile = out_,
                        .stderrFile = err_,
                        .stopSignal = SIGKILL,
                        .env = options.env,
                        .unset = options.unset}) {}

  pid_t Pid() const { return process_.Pid(); }
  int Wait() { return process_.Wait(); }
  // Waits at most `limit`; -1 (the process killed) when it had not ended by then.
  int WaitWithin(std::chrono::milliseconds limit) {
    if (process_.WaitFor(limit)) return process_.ExitCode();
    process_.Stop();
    return -1;
  }
  // True once the process has ended (does not wait).
  bool Exited() {
    return process_.ExitCode() >= 0 || process_.WaitFor(std::chrono::milliseconds(0));
  }
  void Kill(int signal) { process_.Signal(signal); }
  std::string Out() const { return Read(out_); }
  std::string Err() const { return Read(err_); }

 private:
  static std::string Read(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec) ? keel::testing::ReadFile(path) : "";
  }
  std::string out_;
  std::string err_;
  keel::testing::ChildProcess process_;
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

// The address a `keel serve` process serves its folder at ("http://127.0.0.1:PORT/"), once it
// says so; "" when it has not within the limit (or ended first).
inline std::string ServeUrl(Keel& serve) {
  std::string url;
  keel::testing::Eventually(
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
      kProcessLimit);
  return url;
}

// Packs the demo content (copied, so that a test may change it) into dir/out.
inline void PackDemo(const TempDir& dir, const std::vector<std::string>& extra = {}) {
  std::error_code ec;
  if (!std::filesystem::exists(dir / "src", ec)) {
    std::filesystem::copy(kSource, dir / "src", std::filesystem::copy_options::recursive);
  }
  std::vector<std::string> args = {"pack",     dir / "src", dir / "out", "--app", kApp,
                                   "--hotfix", kHotfix,     "--ship",    "none"};
  args.insert(args.end(), extra.begin(), extra.end());
  Keel pack(dir, "pack", args);
  ASSERT_EQ(pack.Wait(), 0) << pack.Err();
}

}  // namespace keel::apptests
