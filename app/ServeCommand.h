// `keel serve DIR --port P`: serves a content tree over HTTP for development (production
// content comes from any HTTP server or CDN). Files only, with range requests; every request
// is logged as one line. Binds to loopback unless told otherwise.
#pragma once

#include <functional>
#include <string>

namespace keel::app {

struct ServeOptions {
  std::string root;
  int port = 8080;  // 0: any free port (the line "serving ... at URL" tells which)
  std::string bind = "127.0.0.1";
};

// Serves until SIGINT or SIGTERM (or `stop` returning true, checked a few times a second).
// Returns the process exit code: 1 when the port cannot be bound, 2 for a bad folder.
int Serve(const ServeOptions& options, std::function<bool()> stop = nullptr);

}  // namespace keel::app
