// The install journal's text (UpdateJournal.h has its part in the install):
//
//   {"bundles": [{"name": "ui/main", "md5": "<digest>", "size": "8192"}, ...],
//    "files":   [{"staged": "<staging>/LuaManifest.txt", "target": "<persistent>/..."}, ...]}
//
// The journal is written by us, but it lives on a writable disk where a crash or a hand can
// leave anything: a text that is no journal of ours, or one that names a bundle outside the
// store, a staged file outside the staging folder or a target outside the persistent folder
// (the folder that holds the staging folder), is refused as a whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hotfix/UpdateJournal.h"

namespace hotfix {

struct JournalEntries {
  std::vector<UpdateJournal::Bundle> bundles;
  std::vector<UpdateJournal::File> files;

  bool operator==(const JournalEntries&) const = default;
};

std::string JournalToText(const JournalEntries& entries);

// Raises engine::IoError with the reason for a text that is refused. `stagingRoot` ends in '/'.
JournalEntries JournalFromText(std::string_view text, const std::string& stagingRoot);

}  // namespace hotfix
