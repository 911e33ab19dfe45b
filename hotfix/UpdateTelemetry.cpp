/*
 * Turns the calls of one update attempt into analytics events. Begin opens the attempt and clears
 * the counters, Offered, Fetched and Retried fill in its details, and End or Fail closes it and
 * sends the totals; Rollback stands apart and needs no open attempt. The state lives in one object
 * per game and is kept up to date even while analytics are off, since only Emit looks at that
 * switch.
 */
#include "hotfix/UpdateTelemetry.h"

#include <nlohmann/json.hpp>

#include "engine/core/GameContext.h"
#include "engine/io/WebRequest.h"
#include "engine/platform/Analytics.h"
#include "host/config/MainStatics.h"
#include "hotfix/StartupFetch.h"

namespace hotfix {

FailureCause CauseOf(const engine::WebRequest& request) {
  if (request.IsHttpError()) return {"status", request.ResponseCode()};
  // Stalls and oversized replies are network errors too, so they must be tested before the general
  // "network".
  if (IsStalled(request)) return {"stall", 0};
  if (IsTooLarge(request)) return {"too_large", 0};
  return {"network", 0};
}

UpdateTelemetry& UpdateTelemetry::Current() {
  return engine::GameSlot<UpdateTelemetry>();
}

void UpdateTelemetry::Emit(const char* event, const nlohmann::json& properties) {
  if (!MainStatics::AnalyticsOn()) return;
  engine::analytics::Current().OnEvent(event, &properties);
}

int64_t UpdateTelemetry::Milliseconds() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               began_)
      .count();
}

void UpdateTelemetry::Begin(const std::string& installed) {
  // A second Begin keeps the running attempt's start time and counters, so the duration covers the
  // whole attempt.
  if (open_) return;
  open_ = true;
  began_ = std::chrono::steady_clock::now();
  from_ = installed;
  offered_.clear();
  files_ = bytes_ = 0;
  retries_ = 0;
  const nlohmann::json p = {{"version", installed}};
  Emit("hotfix_update_start", p);
}

void UpdateTelemetry::Offered(const std::string& version) {
  offered_ = version;
}

void UpdateTelemetry::Fetched(uint64_t bytes, int retries) {
  ++files_;
  bytes_ += bytes;
  retries_ += retries;
}

void UpdateTelemetry::Retried(int retries) {
  retries_ += retries;
}

void UpdateTelemetry::End(const std::string& reached) {
  // The first of End and Fail wins; a later one sends nothing, so an attempt has at most one
  // closing event.
  if (!open_) return;
  open_ = false;
  const nlohmann::json p = {{"version", reached},
                            {"from", from_},
                            {"offered", offered_},
                            {"files", files_},
                            {"bytes", bytes_},
                            {"retries", retries_},
                            {"duration_ms", Milliseconds()}};
  Emit("hotfix_update_end", p);
}

void UpdateTelemetry::Fail(const FailureCause& cause, const std::string& installed) {
  if (!open_) return;
  open_ = false;
  nlohmann::json p = {{"cause", cause.name},
                      {"version", installed},
                      {"offered", offered_},
                      {"files", files_},
                      {"bytes", bytes_},
                      {"retries", retries_},
                      {"duration_ms", Milliseconds()}};
  // Zero means no HTTP status, so the property is left out rather than sent as 0.
  if (cause.status != 0) p["status"] = cause.status;
  Emit("hotfix_update_failed", p);
}

void UpdateTelemetry::Rollback(const std::string& failed, const std::string& restored, size_t files,
                               double seconds) {
  const nlohmann::json p = {{"version", restored},
                            {"from", failed},
                            {"files", files},
                            {"duration_ms", static_cast<int64_t>(seconds * 1000)}};
  Emit("hotfix_rollback", p);
}

}  // namespace hotfix
