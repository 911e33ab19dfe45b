#include "app/ServeCommand.h"

#include <httplib.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/Subcommands.h"

namespace keel::app {
namespace {

// Waits for SIGINT/SIGTERM on a thread of its own (the signals are blocked in every other
// thread), so stopping the server happens outside any signal handler.
class SignalStop {
 public:
  SignalStop() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~SignalStop() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  // True once a signal came (polls without blocking).
  bool Pending() {
    timespec none{0, 0};
    return sigtimedwait(&set_, nullptr, &none) > 0;
  }

 private:
  sigset_t set_;
  sigset_t old_;
};

}  // namespace

int Serve(const ServeOptions& options, std::function<bool()> stop) {
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::absolute(options.root, ec);
  if (ec || !std::filesystem::is_directory(root, ec)) {
    std::fprintf(stderr, "keel serve: %s is not a folder\n", options.root.c_str());
    return 2;
  }
  SignalStop signals;
  httplib::Server server;
  if (!server.set_mount_point("/", root.string())) {
    std::fprintf(stderr, "keel serve: cannot serve %s\n", root.string().c_str());
    return 2;
  }
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::fprintf(stderr, "keel serve: %s %s %d %zu\n", req.method.c_str(), req.path.c_str(),
                 res.status, res.body.size() ? res.body.size() : res.content_length_);
  });
  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port(options.bind);
  } else if (!server.bind_to_port(options.bind, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "keel serve: cannot listen on %s:%d\n", options.bind.c_str(),
                 options.port);
    return 1;
  }
  std::thread listener([&server] { server.listen_after_bind(); });
  std::printf("keel serve: serving %s at http://%s:%d/\n", root.string().c_str(),
              options.bind.c_str(), port);
  std::fflush(stdout);
  while (!signals.Pending() && !(stop && stop())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  server.stop();
  listener.join();
  std::fprintf(stderr, "keel serve: stopped\n");
  return 0;
}

Subcommand AddServeCommand(CLI::App& app) {
  auto options = std::make_shared<ServeOptions>();
  CLI::App* cmd = app.add_subcommand("serve", "serve a content tree over HTTP for development");
  cmd->add_option("DIR", options->root, "the folder to serve (keel pack's OUT/server)")->required();
  cmd->add_option("--port", options->port, "TCP port (0: any free port)")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  cmd->add_option("--bind", options->bind, "address to listen on")->capture_default_str();
  return {cmd, [options] { return Serve(*options); }};
}

}  // namespace keel::app
