// keel-demo-server --port P [--bind ADDRESS]: the demo game server on loopback by default.
// Prints "demo-server: listening on ADDRESS:PORT" once it accepts (PORT is the real one when
// P is 0) and stops on SIGINT or SIGTERM. The command line follows keel's: --help on standard
// output, a bad or unknown argument named on standard error with exit code 2.
#include <CLI/CLI.hpp>
#include <asio/signal_set.hpp>

#include <csignal>
#include <iostream>
#include <string>

#include "demo/server/DemoServer.h"

int main(int argc, char** argv) {
  CLI::App app{"keel-demo-server: the demo game server (login, ping and chat over framed protobuf)",
               "keel-demo-server"};
  int port = -1;
  std::string bind = "127.0.0.1";
  app.add_option("--port", port, "TCP port to listen on (0: any free port); required")
      ->check(CLI::Range(0, 65535));
  app.add_option("--bind", bind, "numeric address to bind")->capture_default_str();
  // Extras are collected, not refused, so that the error names the first one; --port is
  // checked after them for the same reason.
  app.allow_extras();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  if (!app.remaining().empty()) {
    std::cerr << "keel-demo-server: unknown argument \"" << app.remaining().front()
              << "\" (keel-demo-server --help)\n";
    return 2;
  }
  if (port < 0) {
    std::cerr << "keel-demo-server: --port is required (keel-demo-server --help)\n";
    return 2;
  }
  try {
    asio::io_context io(1);
    keel::demo_server::DemoServer server(io, bind, static_cast<unsigned short>(port), std::cout);
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](asio::error_code, int) {
      server.Stop();
      io.stop();
    });
    std::cout << "demo-server: listening on " << bind << ":" << server.Port() << std::endl;
    io.run();
  } catch (const std::exception& e) {
    std::cerr << "keel-demo-server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
