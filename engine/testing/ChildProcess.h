// A child process for one test (socat, nginx, the demo server, the keel executable), started
// with posix_spawn, which is safe in a test process that has threads: everything the child
// needs is prepared before the spawn. Its standard streams come from and go to files, or its
// output to a pipe the test reads lines from. The owner ends it (the whole process group when
// it has one of its own, for a server that forks a child per connection) and reaps it; the
// destructor does that for a child still running.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace keel::testing {

class ChildProcess {
 public:
  struct Options {
    // Files for the standard streams; "" leaves the test's own.
    std::string stdinFile = {};
    std::string stdoutFile = {};
    std::string stderrFile = {};
    // Standard error goes wherever standard output goes.
    bool stderrToStdout = false;
    // Standard output goes to a pipe read by ReadLineWith() (instead of stdoutFile).
    bool pipeStdout = false;
    // A process group of its own: signals reach every process it started.
    bool ownGroup = false;
    // What Stop() and the destructor send first; SIGKILL follows when it does not end.
    int stopSignal = SIGTERM;
    // The test's environment, with these "NAME=value" entries set and these names removed.
    std::vector<std::string> env = {};
    std::vector<std::string> unset = {};
  };

  // argv[0] is the program's path. Throws std::runtime_error ("cannot start <program>").
  explicit ChildProcess(const std::vector<std::string>& argv);
  ChildProcess(const std::vector<std::string>& argv, const Options& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // Sends `signal` (to the whole group when it has one); nothing once it has been reaped.
  void Signal(int signal);
  // Blocks until it ends; its exit code, or 128 + the signal that ended it.
  int Wait();
  // Whether it ended within `limit` (reaped then; ExitCode() tells how).
  bool WaitFor(std::chrono::milliseconds limit);
  // The code Wait() returned; -1 while it runs.
  int ExitCode() const { return exit_; }
  // Sends the stop signal, waits a few seconds, then kills; reaps it and closes the pipe.
  void Stop();

  // Reads the pipe up to the first line that contains `marker`; "" when `limit` passes first
  // or the output ends.
  std::string ReadLineWith(const std::string& marker, std::chrono::milliseconds limit);

 private:
  void Reaped(int status);

  Options options_;
  pid_t pid_ = -1;
  int out_ = -1;
  int exit_ = -1;
};

}  // namespace keel::testing
