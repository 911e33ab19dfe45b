// What the update tells the analytics sink (engine/platform/Analytics.h), one custom event per
// happening, so that a team shipping content every day sees how its updates go:
//
//   hotfix_update_start   {"version"}                                  an attempt begins
//   hotfix_update_end     {"version", "from", "offered", "files", "bytes", "retries",
//                          "duration_ms"}                              the content is installed
//   hotfix_update_failed  {"cause", "status"?, "version", "offered", "files", "bytes",
//                          "retries", "duration_ms"}                   the attempt ends without
//   hotfix_rollback       {"version", "from", "files", "duration_ms"}  the last good content was
//                                                                      restored
//
// "version" is always the content version installed once the event has happened (the version
// reached), "from" the one before, "offered" the server's. "files" and "bytes" count what was
// fetched (a bundle found verified from an earlier attempt costs nothing), "retries" the
// bundle attempts after the first. "cause" is one of: status (the server refused a file;
// "status" is its HTTP status), stall, network, too_large, digest (a file that is not the one
// its list or release record describes), no_space, signature, refused_version, list (a list
// that cannot be read), install (the disk refused a move). Never an address (they may carry
// tokens) and never content: names of files stay in the log.
//
// An attempt opens with the update's start (or a retry of the download) and closes with its
// end or its failure; the events go to the sink only while the build's analytics are on (the
// same switch as the analytics bridge's). Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace engine {
class WebRequest;
}

namespace hotfix {

struct FailureCause {
  const char* name = "network";
  long status = 0;  // with "status"
};

// What ended a request: a refusing status, a stall, a reply over its cap, or another network
// failure.
FailureCause CauseOf(const engine::WebRequest& request);

class UpdateTelemetry {
 public:
  // The current game's telemetry.
  static UpdateTelemetry& Current();

  // An attempt begins from content `installed` (nothing when one is open already).
  void Begin(const std::string& installed);
  // The release offered by the server.
  void Offered(const std::string& version);
  // A bundle was fetched and verified (`bytes` of it), after `retries` failed attempts.
  void Fetched(uint64_t bytes, int retries);
  // Retries of bundles that failed for good.
  void Retried(int retries);
  // The attempt ends with content `reached` installed.
  void End(const std::string& reached);
  // The attempt ends without an install; content `installed` stays.
  void Fail(const FailureCause& cause, const std::string& installed);
  // The last good content `restored` replaced `failed` (`files` put back or deleted), after
  // `seconds`.
  void Rollback(const std::string& failed, const std::string& restored, size_t files,
                double seconds);

 private:
  void Emit(const char* event, const nlohmann::json& properties);
  int64_t Milliseconds() const;

  bool open_ = false;
  std::chrono::steady_clock::time_point began_{};
  std::string from_;
  std::string offered_;
  uint64_t files_ = 0;
  uint64_t bytes_ = 0;
  int64_t retries_ = 0;
};

}  // namespace hotfix
