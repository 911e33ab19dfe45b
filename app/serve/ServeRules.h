// What `keel serve` does instead of serving a file as it is: the misbehaviours of a content
// delivery network that an update must survive, each told for one address (or every address
// that begins alike) on the command line:
//
//   --lag PATH=FILE            PATH is answered with FILE's bytes: an edge that still holds an
//                              older copy (FILE is read at each request)
//   --stall PATH[=BYTES]       PATH is answered with its status and headers (the whole length)
//                              and the file's first BYTES bytes (0; a range that starts after
//                              them gets none), then nothing more until the server stops: a
//                              client without a stall limit waits for ever
//   --fail PATH=STATUS[:TIMES] PATH is answered with STATUS (400-599), the first TIMES times
//                              only when given: an edge that fails, or fails and recovers
//
// PATH is an address path as the client asks for it ("/pubandroid/pubandroid/PackageConfig.xml");
// one that ends in "*" stands for every path that begins with the rest. For one request the
// failures are looked at first, then the stalls, then the lags; of one kind, the first told.
//
// Why on the command line, and neither a control file nor a control address: every behaviour
// a test needs holds for the life of one server (a lag, a stall, a failure; and a failure that
// recovers is told by its count), and several versions are served side by side, so a test
// that needs another behaviour points its client elsewhere or starts another server, which
// takes milliseconds on any free port. A control address would let anyone who reaches the
// server change what it serves, and a control file would be read on every request; both are
// one more thing to get right for no test that needs it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace keel::app {

struct ServeRule {
  enum class Kind { Lag, Stall, Fail };
  Kind kind = Kind::Fail;
  std::string path;     // without the trailing "*" of a prefix
  bool prefix = false;  // the path ended in "*"
  std::string file;     // Lag: the older copy
  uint64_t bytes = 0;   // Stall: sent before the stall
  int status = 0;       // Fail
  uint64_t times = 0;   // Fail: how many requests fail, 0 = every one
  std::shared_ptr<std::atomic<uint64_t>> used = std::make_shared<std::atomic<uint64_t>>(0);

  bool Matches(const std::string& requestPath) const;
  // What the startup line says of the rule ("fail /x with 503, 2 times").
  std::string Describe() const;
};

struct ServeRules {
  std::vector<ServeRule> rules;  // failures, then stalls, then lags

  // Parses the command line's values; "" when they are fine, else the reason
  // ("--fail /x=abc: the status is not a number from 400 to 599").
  std::string Parse(const std::vector<std::string>& lag, const std::vector<std::string>& stall,
                    const std::vector<std::string>& fail);

  // The rule for a request of `path`, or null. A failure with a count is taken for this
  // request (counted) when returned; thread-safe.
  const ServeRule* For(const std::string& path) const;
};

}  // namespace keel::app
