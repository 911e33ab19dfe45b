/*
 * Remembers which releases this host has met and decides from that whether an offered one may be
 * installed. Refusal only judges, Accept raises the remembered versions in memory, and Save must
 * follow for them to outlast the process. Load starts from an empty state and fills in what it can
 * read.
 */
#include "hotfix/ReleaseState.h"

#include <nlohmann/json.hpp>

#include "engine/core/Log.h"
#include "engine/io/AtomicFile.h"
#include "engine/io/LocalFile.h"

namespace hotfix {
namespace {

// The newer of two versions, either of which may be "" (none) or not a version (ignored).
std::string Newer(const std::string& a, const std::string& b) {
  // With neither text a version the result is "", which AtLeast and Above treat as no limit.
  if (!IsVersionText(a)) return IsVersionText(b) ? b : "";
  if (!IsVersionText(b)) return a;
  return CompareVersions(a, b) >= 0 ? a : b;
}

bool AtLeast(const std::string& v, const std::string& floor) {
  return floor.empty() || CompareVersions(v, floor) >= 0;
}
bool Above(const std::string& v, const std::string& floor) {
  return floor.empty() || CompareVersions(v, floor) > 0;
}

}  // namespace

std::string ReleaseState::PathIn(const std::string& persistent) {
  return persistent + "/HotFixRelease.json";
}

ReleaseState ReleaseState::Load(const std::string& path) {
  ReleaseState s;
  std::string text;
  if (engine::io::ReadLocalFile(path, text) != 0) return s;
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    engine::Log::Error("hot update: " + path +
                       " cannot be read; the releases met before are forgotten");
    return s;
  }
  auto text_of = [&j](const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  s.highest = text_of("highest");
  s.withdrawn = text_of("withdrawn");
  s.refusedList = text_of("refusedList");
  s.refusedVersion = text_of("refusedVersion");
  // Refusal passes these two to CompareVersions, which needs real versions, so other text is
  // dropped here.
  if (!IsVersionText(s.highest)) s.highest.clear();
  if (!IsVersionText(s.withdrawn)) s.withdrawn.clear();
  return s;
}

void ReleaseState::Save(const std::string& path) const {
  const nlohmann::json j = {{"highest", highest},
                            {"withdrawn", withdrawn},
                            {"refusedList", refusedList},
                            {"refusedVersion", refusedVersion}};
  engine::io::WriteFileAtomically(path, j.dump(1) + "\n");
}

std::string ReleaseState::Refusal(const ReleaseRecord& record, const std::string& installed) const {
  const std::string& v = record.version;
  // The installed version passes before any other test, even if it was withdrawn; "1.4" and
  // "1.4.0" count as the same.
  if (IsVersionText(installed) && CompareVersions(v, installed) == 0) return "";
  // What the installed content says counts too: a list that records a version this file never
  // heard of (a first start, a file lost) still sets the floor.
  const std::string floor = Newer(highest, installed);
  // The floor itself is allowed but the withdrawn version is not: with both at "10004", 10004
  // fails and 10005 passes.
  if (AtLeast(v, floor) && Above(v, withdrawn)) return "";
  if (record.IsRollback()) {
    const std::string& w = record.rollbackOf;
    // A rollback is judged by what it withdraws, not by its own version. With floor and withdrawn
    // at "10004", a rollback to 10003 that withdraws 10004 passes, while one that withdraws 10002
    // is refused.
    if (AtLeast(w, floor) && AtLeast(w, withdrawn)) return "";
    return "the rollback to " + v + " withdraws " + w + ", older than " + floor +
           ", which this host has met since (a replay of an old rollback)";
  }
  if (!withdrawn.empty() && !Above(v, withdrawn)) {
    return "the release " + v + " is not newer than " + withdrawn + ", which a rollback withdrew";
  }
  return "the release " + v + " is older than " + floor +
         ", which this host has installed (a replay or a lagging content server); only a "
         "rollback may go back";
}

void ReleaseState::Accept(const ReleaseRecord& record) {
  // Neither value ever goes down: after a rollback from 10005 to 10003, `highest` stays 10005 and
  // `withdrawn` becomes 10005, so the next ordinary release must be at least 10006.
  highest = Newer(highest, record.version);
  if (record.IsRollback()) withdrawn = Newer(withdrawn, record.rollbackOf);
}

}  // namespace hotfix
