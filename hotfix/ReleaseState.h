// What the host remembers of the releases it met, beyond what the local package list says is
// installed (its ResVersion entry is the installed content version): persistent +
// "/HotFixRelease.json".
//
//   {"highest": "10004", "withdrawn": "10004", "refusedList": "<sha256>", "refusedVersion":
//   "10005"}
//
//  - highest: the newest version this host installed or began to install. An older release is
//    a replay or a lagging edge, and is refused unless it is a rollback that withdraws at least
//    this version.
//  - withdrawn: the newest version a rollback withdrew. That release is refused from then on,
//    however validly signed, so that a replay cannot bring back what its publisher took back.
//  - refusedList, refusedVersion: the release whose scripts failed before their start returned
//    and were replaced by the last good content; it is not installed again, and the next other
//    release is taken as usual. The package list's SHA-256 names it, so that content without a
//    release record (whose version may never change) is recognised too.
//
// Why a file of its own: the local package list belongs to the installed content and is put
// back whole when the last good content is restored, while these facts must survive that.
// Written whole and atomically; a file that cannot be read counts as empty (logged), which
// costs the replay guard its memory, never an update.
#pragma once

#include <string>

#include "hotfix/ReleaseRecord.h"

namespace hotfix {

struct ReleaseState {
  std::string highest;
  std::string withdrawn;
  std::string refusedList;
  std::string refusedVersion;

  static std::string PathIn(const std::string& persistent);  // persistent + "/HotFixRelease.json"
  static ReleaseState Load(const std::string& path);
  // Raises engine::IoError when it cannot be written.
  void Save(const std::string& path) const;

  // Why `record` may not replace the content of version `installed` ("" when it may).
  std::string Refusal(const ReleaseRecord& record, const std::string& installed) const;
  // Notes that `record` is being installed: highest and withdrawn move up to it.
  void Accept(const ReleaseRecord& record);

  bool operator==(const ReleaseState&) const = default;
};

}  // namespace hotfix
