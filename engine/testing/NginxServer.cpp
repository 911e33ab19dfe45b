/*
 * Runs one nginx process for a test, from generated config to readable logs. The constructor makes
 * up to three attempts; each TryStart sets up a new temp folder, port, config and child, then
 * polls until the port accepts or the child exits. After a success those members stay in place for
 * Url and the log readers. After three failures the exception carries the text of the last
 * attempt.
 */
#include "engine/testing/NginxServer.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "engine/testing/Ports.h"
#include "engine/testing/Wait.h"

namespace keel::testing {

namespace {

namespace fs = std::filesystem;

// A log that does not exist yet is normal here, so a failed read counts as no text instead of
// ending the test.
std::string ReadOrEmpty(const std::string& path) {
  try {
    return ReadFile(path);
  } catch (const std::exception&) {
    return "";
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
  // nginx creates these folders at startup even when no request uses them, and its built-in
  // locations are often not writable for a normal user.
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
  // With -p, nginx would resolve a relative root against the temp folder, so it is first resolved
  // against the test's working directory.
  const std::string absRoot = fs::absolute(root).string();
  std::string failure;
  // The free port can be taken by someone else between the probe and nginx's bind: retry.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (TryStart(absRoot, options, failure)) return;
  }
  throw std::runtime_error("nginx did not start: " + failure);
}

// Members are destroyed in reverse order of declaration: process_ goes before dir_, the folder its
// config and logs are in.
NginxServer::~NginxServer() = default;

bool NginxServer::TryStart(const std::string& root, const Options& options, std::string& failure) {
  // On a retry this removes the previous attempt's folder, so failure must already hold its log
  // text.
  dir_ = std::make_unique<TempDir>("keel-nginx");
  const std::string prefix = dir_->Path();
  // nginx creates the last level of each temp path but not its parent.
  fs::create_directories(prefix + "/tmp");
  port_ = FreePort();
  const std::string conf =
      dir_->Write("nginx.conf", Config(prefix, root, port_, options.serverDirectives));
  const std::string out = prefix + "/stdout.log";

  try {
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{Binary(), "-p", prefix, "-c", conf, "-e", prefix + "/error.log"},
        ChildProcess::Options{.stdinFile = "/dev/null", .stdoutFile = out, .stderrToStdout = true});
  } catch (const std::runtime_error& e) {
    failure = e.what();
    return false;
  }
  bool exited = false;
  const bool up = Eventually(
      [&] {
        // The exit is checked first: if another process took the port, nginx cannot bind and
        // exits, yet the probe would reach that other process. Both outcomes end the wait, so up
        // alone does not mean success.
        exited = process_->WaitFor(std::chrono::milliseconds(0));
        return exited || WaitForPort(port_, std::chrono::milliseconds(50));
      },
      std::chrono::seconds(10));
  if (up && !exited) return true;
  failure = exited ? ReadOrEmpty(prefix + "/error.log") + ReadOrEmpty(out)
                   : "port " + std::to_string(port_) + " never accepted\n" +
                         ReadOrEmpty(prefix + "/error.log");
  process_.reset();
  return false;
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
