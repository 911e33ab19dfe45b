#include "engine/testing/NginxServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/testing/Ports.h"

extern char** environ;

namespace keel::testing {

namespace {

namespace fs = std::filesystem;

std::string ReadOrEmpty(const std::string& path) {
  try {
    return ReadFile(path);
  } catch (const std::exception&) {
    return "";
  }
}

// Waits for `pid` to exit until `timeout`; true when it was reaped.
bool ReapWithin(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

std::string Config(const std::string& prefix, const std::string& root, int port,
                   const std::string& serverDirectives) {
  std::string c;
  c += "daemon off;\nmaster_process off;\nworker_processes 1;\n";
  // As root nginx would switch to "nobody", which cannot enter a 0700 temp folder.
  if (geteuid() == 0) c += "user root root;\n";
  c += "pid " + prefix + "/nginx.pid;\n";
  c += "error_log " + prefix + "/error.log warn;\n";
  c += "events { worker_connections 256; }\n";
  c += "http {\n";
  c += "  access_log " + prefix + "/access.log;\n";
  for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    c += std::string("  ") + kind + "_temp_path " + prefix + "/tmp/" + kind + ";\n";
  }
  c += "  default_type application/octet-stream;\n";
  c += "  types { text/plain txt; text/html html; application/json json; text/xml xml; }\n";
  c += "  keepalive_timeout 5;\n";
  c += "  server {\n";
  c += "    listen 127.0.0.1:" + std::to_string(port) + ";\n";
  c += "    server_name localhost;\n";
  c += "    root " + root + ";\n";
  c += "    location / { }\n";
  if (!serverDirectives.empty()) c += "    " + serverDirectives + "\n";
  c += "  }\n}\n";
  return c;
}

}  // namespace

bool NginxServer::Available() {
  return access(Binary(), X_OK) == 0;
}

NginxServer::NginxServer(const std::string& root) : NginxServer(root, Options{}) {}

NginxServer::NginxServer(const std::string& root, Options options) {
  if (!Available())
    throw std::runtime_error(std::string(Binary()) + " is missing (package nginx-light)");
  const std::string absRoot = fs::absolute(root).string();
  std::string failure;
  // The free port can be taken by someone else between the probe and nginx's bind: retry.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (TryStart(absRoot, options, failure)) return;
  }
  throw std::runtime_error("nginx did not start: " + failure);
}

NginxServer::~NginxServer() {
  Stop();
}

bool NginxServer::TryStart(const std::string& root, const Options& options, std::string& failure) {
  dir_ = std::make_unique<TempDir>("keel-nginx");
  const std::string prefix = dir_->Path();
  fs::create_directories(prefix + "/tmp");
  port_ = FreePort();
  const std::string conf =
      dir_->Write("nginx.conf", Config(prefix, root, port_, options.serverDirectives));
  const std::string out = prefix + "/stdout.log";

  // Everything the child needs is prepared before the spawn: the test process may have threads.
  std::vector<std::string> args = {Binary(), "-p", prefix, "-c", conf, "-e", prefix + "/error.log"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const int rc = posix_spawn(&pid_, Binary(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    failure = "posix_spawn failed";
    return false;
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      failure = ReadOrEmpty(prefix + "/error.log") + ReadOrEmpty(out);
      return false;
    }
    if (WaitForPort(port_, std::chrono::milliseconds(50))) return true;
  }
  failure =
      "port " + std::to_string(port_) + " never accepted\n" + ReadOrEmpty(prefix + "/error.log");
  Stop();
  return false;
}

void NginxServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (!ReapWithin(pid_, std::chrono::seconds(5))) {
    kill(pid_, SIGKILL);
    ReapWithin(pid_, std::chrono::seconds(5));
  }
  pid_ = -1;
}

std::string NginxServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string NginxServer::AccessLog() const {
  return ReadOrEmpty(dir_->Path() + "/access.log");
}
std::string NginxServer::ErrorLog() const {
  return ReadOrEmpty(dir_->Path() + "/error.log");
}

}  // namespace keel::testing
