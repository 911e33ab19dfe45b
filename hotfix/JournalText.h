// The install journal's text (UpdateJournal.h has its part in the install):
//
//   {"bundles": [{"name": "ui/main", "md5": "<digest>", "size": "8192"}, ...],
//    "files":   [{"staged": "<staging>/LuaManifest.txt", "target": "<persistent>/..."}, ...],
//    "removed": ["ui/old", ...],          bundles the new content no longer lists
//    "version": "10003",                  the content version the local list is to record
//    "kept": {...}}                       what the kept folder is to say (LastGoodContent.h)
//
// The last three are absent from journals of hosts that kept nothing; such a journal still
// completes, with nothing removed or kept.
//
// The journal is written by us, but it lives on a writable disk where a crash or a hand can
// leave anything: a text that is no journal of ours, or one that names a bundle outside the
// store, a staged file outside the staging folder or a target outside the persistent folder
// (the folder that holds the staging folder), is refused as a whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hotfix/LastGoodContent.h"
#include "hotfix/UpdateJournal.h"

namespace hotfix {

struct JournalEntries {
  std::vector<UpdateJournal::Bundle> bundles;
  std::vector<UpdateJournal::File> files;
  std::vector<std::string> removed;
  std::string version;  // "" = the local list's version stays
  std::optional<KeptPlan> kept;

  bool operator==(const JournalEntries&) const = default;
};

std::string JournalToText(const JournalEntries& entries);

// Raises engine::IoError with the reason for a text that is refused. `stagingRoot` ends in '/'.
JournalEntries JournalFromText(std::string_view text, const std::string& stagingRoot);

}  // namespace hotfix
