// The real nginx (/usr/sbin/nginx) serving a folder on 127.0.0.1 for one test: its own config,
// pid file, temp folders and logs in a private temp folder, run as a foreground child (no
// daemon, no master process) so that the test owns and reaps exactly one process. Works as
// root (CI) and as a normal user.
#pragma once

#include <memory>
#include <string>

#include "engine/testing/ChildProcess.h"
#include "engine/testing/TempDir.h"

namespace keel::testing {

class NginxServer {
 public:
  struct Options {
    // Extra directives inside the server block, e.g. "location = /list { return 200 \"x\"; }".
    std::string serverDirectives;
  };

  // Starts nginx serving `root` and waits until its port accepts; throws std::runtime_error
  // with the tail of nginx's error log when it does not come up.
  explicit NginxServer(const std::string& root);
  NginxServer(const std::string& root, Options options);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:PORT" + path (path starts with '/').
  std::string Url(const std::string& path = "/") const;
  // nginx's access and error logs so far (for tests that check what reached the server).
  std::string AccessLog() const;
  std::string ErrorLog() const;

  static const char* Binary() { return "/usr/sbin/nginx"; }
  static bool Available();

 private:
  bool TryStart(const std::string& root, const Options& options, std::string& failure);

  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

}  // namespace keel::testing
