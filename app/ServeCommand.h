// `keel serve DIR --port P`: serves a content tree over HTTP for development (production
// content comes from any HTTP server or CDN). Files only, with range requests; every request
// is logged as one line. Binds to loopback unless told otherwise.
//
// It is also the content delivery network of the tests: `--version-root NAME=DIR` serves more
// release trees side by side (DIR at /NAME/, DIR itself at /), and the rules of ServeRules.h
// make it lag, stall or fail a file. Each connection has a thread of its own, so a stalled
// reply never keeps another client waiting.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace keel::app {

struct ServeOptions {
  std::string root;
  int port = 8080;  // 0: any free port (the line "serving ... at URL" tells which)
  std::string bind = "127.0.0.1";
  std::vector<std::string> versionRoots;  // "NAME=DIR"
  std::vector<std::string> lag;           // "PATH=FILE"
  std::vector<std::string> stall;         // "PATH[=BYTES]"
  std::vector<std::string> fail;          // "PATH=STATUS[:TIMES]"
};

// Serves until SIGINT or SIGTERM (or `stop` returning true, checked a few times a second).
// Returns the process exit code: 1 when the port cannot be bound, 2 for a bad folder or rule.
int Serve(const ServeOptions& options, std::function<bool()> stop = nullptr);

}  // namespace keel::app
