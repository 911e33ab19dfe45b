#include "app/serve/ServeModule.h"

#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "app/serve/ServeRules.h"

namespace keel::app {
namespace {

namespace fs = std::filesystem;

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

// One thread per connection. A pool would queue every later client behind a few stalled
// replies or idle keep-alive connections, which no content delivery network does; a finished
// connection's thread is joined when the next one comes, the rest when the server stops.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      threads_.push_back({std::thread([fn = std::move(fn), done] {
                            fn();
                            done->store(true);
                          }),
                          done});
    } catch (const std::system_error&) {
      // No thread to be had: the connection is served here, holding up the next accept.
      fn();
    }
  }
  void shutdown() override {
    std::list<Connection> all;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      all.swap(threads_);
    }
    for (Connection& c : all) c.thread.join();
  }

 private:
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::list<Connection> threads_;
};

struct VersionRoot {
  std::string name;  // served at /name/
  fs::path dir;
};

// "NAME=DIR" values; "" or the reason.
std::string ParseVersionRoots(const std::vector<std::string>& args, std::vector<VersionRoot>& out) {
  for (const std::string& arg : args) {
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) return "--version-root " + arg + ": expected NAME=DIR";
    VersionRoot v{arg.substr(0, eq), arg.substr(eq + 1)};
    if (v.name.empty() || v.name == "." || v.name == ".." ||
        v.name.find_first_of("/\\?#%") != std::string::npos) {
      return "--version-root " + arg + ": the name cannot be a folder of the address";
    }
    for (const VersionRoot& other : out) {
      if (other.name == v.name) return "--version-root " + arg + ": " + v.name + " is told twice";
    }
    std::error_code ec;
    v.dir = fs::absolute(v.dir, ec);
    if (ec || !fs::is_directory(v.dir, ec)) {
      return "--version-root " + arg + ": " + v.dir.string() + " is not a folder";
    }
    out.push_back(std::move(v));
  }
  return "";
}

std::optional<std::string> ReadServedFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(s).str();
}

// The file that a request path names, as the file handler would find it; nullopt for none.
std::optional<fs::path> FileOf(const std::string& path, const fs::path& root,
                               const std::vector<VersionRoot>& versions) {
  fs::path base = root;
  std::string rest = path.substr(1);
  for (const VersionRoot& v : versions) {
    const std::string mount = "/" + v.name + "/";
    if (path.compare(0, mount.size(), mount) == 0) {
      base = v.dir;
      rest = path.substr(mount.size());
      break;
    }
  }
  const fs::path relative(rest);
  for (const fs::path& part : relative) {
    if (part == "..") return std::nullopt;
  }
  std::error_code ec;
  const fs::path file = base / relative;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

// What the rules make of the server while it runs: a stalled reply waits on `stopped`.
struct Stalls {
  std::mutex mutex;
  std::condition_variable stopped;
  bool stopping = false;
};

// Answers a request that a rule covers; false when the rule does not apply after all (a
// stall of a path that names no file), which leaves the request to the file handler.
bool Apply(const ServeRule& rule, const httplib::Request& req, httplib::Response& res,
           const fs::path& root, const std::vector<VersionRoot>& versions, Stalls& stalls) {
  switch (rule.kind) {
    case ServeRule::Kind::Fail:
      std::fprintf(stderr, "keel serve: %s %s: failed with %d as told\n", req.method.c_str(),
                   req.path.c_str(), rule.status);
      res.status = rule.status;
      res.set_content("failed as told (keel serve --fail)\n", "text/plain");
      return true;
    case ServeRule::Kind::Lag: {
      std::optional<std::string> bytes = ReadServedFile(rule.file);
      if (!bytes) {
        std::fprintf(stderr, "keel serve: %s %s: cannot read the older copy %s\n",
                     req.method.c_str(), req.path.c_str(), rule.file.c_str());
        res.status = 500;
        return true;
      }
      std::fprintf(stderr, "keel serve: %s %s: the older copy %s\n", req.method.c_str(),
                   req.path.c_str(), rule.file.c_str());
      // No status of its own: a range request becomes 206 as for any file.
      res.set_content(std::move(*bytes), "application/octet-stream");
      return true;
    }
    case ServeRule::Kind::Stall: {
      const std::optional<fs::path> file = FileOf(req.path, root, versions);
      std::optional<std::string> bytes;
      if (file) bytes = ReadServedFile(*file);
      if (!bytes) return false;
      auto body = std::make_shared<std::string>(std::move(*bytes));
      const size_t before = static_cast<size_t>(std::min<uint64_t>(rule.bytes, body->size()));
      std::fprintf(stderr, "keel serve: %s %s: stalled after %zu of %zu bytes\n",
                   req.method.c_str(), req.path.c_str(), before, body->size());
      std::fflush(stderr);
      res.set_content_provider(
          body->size(), "application/octet-stream",
          [body, before, &stalls](size_t offset, size_t length, httplib::DataSink& sink) {
            // The file's first bytes go out; from `before` on, nothing until the server stops.
            if (offset < before)
              return sink.write(body->data() + offset, std::min(length, before - offset));
            std::unique_lock<std::mutex> lock(stalls.mutex);
            stalls.stopped.wait(lock, [&] { return stalls.stopping; });
            return false;
          });
      return true;
    }
  }
  return false;
}

}  // namespace

int RunServer(const ServeOptions& options, const std::function<bool()>& stop) {
  std::error_code ec;
  const fs::path root = fs::absolute(options.root, ec);
  if (ec || !fs::is_directory(root, ec)) {
    std::fprintf(stderr, "keel serve: %s is not a folder\n", options.root.c_str());
    return 2;
  }
  std::vector<VersionRoot> versions;
  ServeRules rules;
  std::string why = ParseVersionRoots(options.versionRoots, versions);
  if (why.empty()) why = rules.Parse(options.lag, options.stall, options.fail);
  if (!why.empty()) {
    std::fprintf(stderr, "keel serve: %s\n", why.c_str());
    return 2;
  }

  SignalStop signals;
  Stalls stalls;
  httplib::Server server;
  server.new_task_queue = [] { return new ConnectionThreads(); };
  // The versions first: the file handler takes the first mount whose folder has the file.
  for (const VersionRoot& v : versions) {
    if (!server.set_mount_point("/" + v.name + "/", v.dir.string())) {
      std::fprintf(stderr, "keel serve: cannot serve %s\n", v.dir.string().c_str());
      return 2;
    }
  }
  if (!server.set_mount_point("/", root.string())) {
    std::fprintf(stderr, "keel serve: cannot serve %s\n", root.string().c_str());
    return 2;
  }
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET" && req.method != "HEAD")
      return httplib::Server::HandlerResponse::Unhandled;
    const ServeRule* rule = rules.For(req.path);
    return rule && Apply(*rule, req, res, root, versions, stalls)
               ? httplib::Server::HandlerResponse::Handled
               : httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::fprintf(stderr, "keel serve: %s %s %d %zu\n", req.method.c_str(), req.path.c_str(),
                 res.status, res.body.size() ? res.body.size() : res.content_length_);
  });
  // The library listens with a backlog of five: a client that opens eight download lanes at
  // once would see some of its connections dropped and tried again a second later. Listening
  // again on the bound socket raises the backlog (Linux keeps the socket as it is otherwise).
  int listening = -1;
  server.set_socket_options([&listening](socket_t sock) {
    httplib::default_socket_options(sock);
    listening = sock;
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
  if (listening >= 0) ::listen(listening, SOMAXCONN);
  std::thread listener([&server] { server.listen_after_bind(); });
  const std::string url = "http://" + options.bind + ":" + std::to_string(port) + "/";
  std::printf("keel serve: serving %s at %s\n", root.string().c_str(), url.c_str());
  for (const VersionRoot& v : versions) {
    std::printf("keel serve: serving %s at %s%s/\n", v.dir.string().c_str(), url.c_str(),
                v.name.c_str());
  }
  for (const ServeRule& r : rules.rules) std::printf("keel serve: %s\n", r.Describe().c_str());
  std::fflush(stdout);
  while (!signals.Pending() && !(stop && stop())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  {
    std::lock_guard<std::mutex> lock(stalls.mutex);
    stalls.stopping = true;
  }
  stalls.stopped.notify_all();
  server.stop();
  listener.join();
  std::fprintf(stderr, "keel serve: stopped\n");
  return 0;
}

}  // namespace keel::app

extern "C" __attribute__((visibility("default"))) int keel_serve_run(
    int abi, const keel::app::ServeOptions* options, const std::function<bool()>* stop) {
  if (abi != keel::app::kServeModuleAbi || !options) return -1;
  return keel::app::RunServer(*options, stop ? *stop : std::function<bool()>());
}
