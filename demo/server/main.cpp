// keel-demo-server --port P [--bind ADDRESS]: the demo game server on loopback by default.
// Prints "demo-server: listening on ADDRESS:PORT" once it accepts (PORT is the real one when
// P is 0) and stops on SIGINT or SIGTERM.
#include <asio/signal_set.hpp>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "demo/server/DemoServer.h"

namespace {

int Usage() {
  std::cerr << "usage: keel-demo-server --port P [--bind ADDRESS]\n"
               "  --port P        TCP port to listen on (0 = any free port)\n"
               "  --bind ADDRESS  numeric address to bind (default 127.0.0.1)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = -1;
  std::string bind = "127.0.0.1";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--port" || arg == "--bind") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--bind") {
        bind = value;
        continue;
      }
      char* end = nullptr;
      const long p = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || p < 0 || p > 65535) {
        std::cerr << "keel-demo-server: bad port: " << value << "\n";
        return 2;
      }
      port = static_cast<int>(p);
    } else if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    } else {
      return Usage();
    }
  }
  if (port < 0) return Usage();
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
