/*
 * Turns the options into spawn data (descriptor actions, process group, environment), starts the
 * child with one posix_spawn call and then follows it by pid. A pid_ above zero means the child is
 * not yet reaped: Wait and WaitFor hand its status to Reaped, which stores the exit code and
 * clears pid_, so later calls return at once. Stop builds on Signal, WaitFor and Wait, and also
 * closes out_, the pipe end that ReadLineWith polls.
 */
#include "engine/testing/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "engine/testing/Wait.h"

extern char** environ;

namespace keel::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) : ChildProcess(argv, Options{}) {}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Options& options)
    : options_(options) {
  if (argv.empty()) throw std::runtime_error("cannot start a process without a program");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeFds[2] = {-1, -1};
  if (!options.stdinFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.stdinFile.c_str(), O_RDONLY,
                                     0);
  }
  if (options.pipeStdout) {
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      throw std::runtime_error("cannot start " + argv[0] + ": no pipe");
    }
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  } else if (!options.stdoutFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.stdoutFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (options.stderrToStdout) {
    // File actions run in the order they were added, so this copy of standard output has to follow
    // its redirection above; added earlier, it would copy the test's own output.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  } else if (!options.stderrFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.stderrFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (options.ownGroup) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 puts the child in a new group whose id is its own pid, which is why Signal can
    // address the group as -pid_.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  // The environment is made here, before the spawn: nothing is prepared in the child.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const auto& u : options.unset) drop = drop || key == u;
    // An entry in options.env displaces the inherited one of the same name: "A=2" drops "A=1" here
    // and is appended after the loop. A name in both unset and env therefore ends up set.
    for (const auto& set : options.env) drop = drop || key == set.substr(0, set.find('='));
    if (!drop) env.push_back(entry);
  }
  env.insert(env.end(), options.env.begin(), options.env.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int err = posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (options.pipeStdout) {
    // While the parent kept this write end open, read() would not report the end of output after
    // the child exits.
    close(pipeFds[1]);
    out_ = pipeFds[0];
  }
  if (err != 0) {
    pid_ = -1;
    // The constructor is about to throw, so the destructor will not run and the read end must be
    // closed here.
    if (out_ >= 0) close(out_);
    out_ = -1;
    throw std::runtime_error("cannot start " + argv[0]);
  }
}

ChildProcess::~ChildProcess() {
  Stop();
}

void ChildProcess::Signal(int signal) {
  // kill() takes 0 and -1 as whole sets of processes, so a cleared pid_ must not reach it.
  if (pid_ > 0) kill(options_.ownGroup ? -pid_ : pid_, signal);
}

void ChildProcess::Reaped(int status) {
  // A child ended by SIGKILL (9) gives 128 + 9 = 137.
  exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  pid_ = -1;
}

int ChildProcess::Wait() {
  if (pid_ <= 0) return exit_;
  int status = 0;
  pid_t r;
  while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r == pid_) {
    Reaped(status);
  } else {
    pid_ = -1;  // reaped by someone else: nothing is left to wait for
  }
  return exit_;
}

bool ChildProcess::WaitFor(std::chrono::milliseconds limit) {
  return Eventually(
      [&] {
        if (pid_ <= 0) return true;
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
          Reaped(status);
        } else if (r < 0 && errno == ECHILD) {
          pid_ = -1;
        }
        return pid_ <= 0;
      },
      limit);
}

void ChildProcess::Stop() {
  if (pid_ > 0) {
    Signal(options_.stopSignal);
    if (!WaitFor(std::chrono::seconds(5))) {
      Signal(SIGKILL);
      Wait();
    }
  }
  if (out_ >= 0) {
    close(out_);
    out_ = -1;
  }
}

std::string ChildProcess::ReadLineWith(const std::string& marker, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string buf;
  while (out_ >= 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char c[256];
    const ssize_t n = read(out_, c, sizeof c);
    if (n <= 0) return "";
    buf.append(c, static_cast<size_t>(n));
    // Takes complete lines off the front and leaves a partial one for the next read: after
    // "a\nREA" only "REA" stays, and "DY\n" then completes it.
    for (size_t nl; (nl = buf.find('\n')) != std::string::npos; buf.erase(0, nl + 1)) {
      const std::string line = buf.substr(0, nl);
      if (line.find(marker) != std::string::npos) return line;
    }
  }
  return "";
}

}  // namespace keel::testing
