// The keel executable as a process, for the tests that meet it as a player or a developer
// would: its output goes to files the test reads while it runs, and nothing waits on it
// without a deadline except Wait().
#pragma once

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

// One keel process, its output in files of `dir` under `tag`; killed if still running at the
// end.
class Keel {
 public:
  Keel(const TempDir& dir, const std::string& tag, const std::vector<std::string>& args,
       const std::string& input = "")
      : out_(dir / (tag + ".out")),
        err_(dir / (tag + ".err")),
        process_(Argv(args), {.stdinFile = dir.Write(tag + ".in", input),
                              .stdoutFile = out_,
                              .stderrFile = err_,
                              .stopSignal = SIGKILL}) {}
  int Wait() { return process_.Wait(); }
  // True once the process has ended (does not wait).
  bool Exited() { return process_.ExitCode() >= 0 || process_.WaitFor(std::chrono::milliseconds(0)); }
  void Kill(int signal) { process_.Signal(signal); }
  std::string Out() const { return Read(out_); }
  std::string Err() const { return Read(err_); }

 private:
  static std::vector<std::string> Argv(const std::vector<std::string>& args) {
    std::vector<std::string> all = {KEEL_EXECUTABLE};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  static std::string Read(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec) ? keel::testing::ReadFile(path) : "";
  }
  std::string out_;
  std::string err_;
  keel::testing::ChildProcess process_;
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

}  // namespace keel::apptests
