/*
 * Installs a staged update in repeatable steps. Write stores the entries in memory and on disk;
 * MoveBundles, RecordList and Finish then work from them in that order, and Recover reloads them
 * from the journal and runs the same three steps. A staged file that is gone counts as moved
 * already, which is what lets a step be repeated. With a kept plan, LastGoodContent is told about
 * a bundle before it is replaced or removed.
 */
#include "hotfix/UpdateJournal.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string_view>
#include <unordered_map>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/io/AtomicFile.h"
#include "engine/io/LocalFile.h"
#include "hotfix/BundleDownload.h"
#include "hotfix/JournalText.h"
#include "hotfix/LastGoodContent.h"
#include "hotfix/LoadXmlTools.h"

namespace fs = std::filesystem;

namespace hotfix {
namespace {

void MoveInto(const std::string& from, const std::string& to) {
  std::error_code ec;
  if (!fs::exists(from, ec)) return;  // moved by an earlier, interrupted pass
  fs::create_directories(fs::path(to).parent_path(), ec);
  fs::rename(from, to, ec);
  if (ec) throw engine::IoError("cannot move " + from + " to " + to + ": " + ec.message());
}

// The same for a target whose folder exists: one rename, and a file that is not there any
// more was moved by an earlier, interrupted pass.
void MoveIntoFolder(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return;
  std::error_code ec;
  // ENOENT alone is ambiguous: the staged file may be gone or the target folder may be missing, so
  // the source is checked before the bundle counts as moved.
  if (errno == ENOENT && !fs::exists(from, ec)) return;
  MoveInto(from, to);  // the folder went missing after all: the careful way, with its reason
}

}  // namespace

UpdateJournal::UpdateJournal(std::string stagingRoot, std::string storeRoot)
    : staging_(std::move(stagingRoot)),
      store_(std::move(storeRoot)),
      entries_(std::make_unique<JournalEntries>()) {}
UpdateJournal::~UpdateJournal() = default;
UpdateJournal::UpdateJournal(UpdateJournal&&) noexcept = default;
UpdateJournal& UpdateJournal::operator=(UpdateJournal&&) noexcept = default;

bool UpdateJournal::Exists() const {
  std::error_code ec;
  return fs::exists(JournalPath(), ec);
}

std::string UpdateJournal::Persistent() const {
  // The parent_path of "/data/HotFixStaging/" would be "/data/HotFixStaging" itself; with the
  // slash stripped it is "/data".
  std::string folder = staging_;
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return fs::path(folder).parent_path().string();
}

const std::vector<UpdateJournal::Bundle>& UpdateJournal::Bundles() const {
  return entries_->bundles;
}

void UpdateJournal::Write(const std::vector<Bundle>& bundles, const std::vector<File>& files) {
  Write(JournalEntries{bundles, files, {}, {}, std::nullopt});
}

void UpdateJournal::Write(const JournalEntries& entries) {
  *entries_ = entries;
  std::error_code ec;
  fs::create_directories(staging_, ec);
  engine::io::WriteFileAtomically(JournalPath(), JournalToText(*entries_));
}

void UpdateJournal::MoveBundles(const std::function<void(size_t)>& moved) {
  size_t done = 0;
  std::set<std::string> folders;  // made already: a thousand bundles share a few folders
  const std::optional<KeptPlan>& plan = entries_->kept;
  LastGoodContent kept(Persistent(), store_);
  // The plan's entries by name: a thousand bundles, each looked up once.
  std::unordered_map<std::string_view, const KeptEntry*> planned;
  if (plan) {
    // The keys are views of names inside the plan, so entries_ must not change while the map is in
    // use.
    for (const KeptEntry& e : plan->bundles) planned.emplace(e.name, &e);
  }
  for (const Bundle& b : entries_->bundles) {
    // The folder part of the name (the whole name when it has none) exists in the store, as it
    // always did for downloaded bundles.
    const size_t slash = b.name.rfind('/');
    // "ui/login" needs the folder "ui" in the store; "login" makes a folder "login" beside the
    // file "login.ab".
    const std::string folder =
        store_ + (slash == std::string::npos ? b.name : b.name.substr(0, slash));
    if (folders.insert(folder).second) {
      std::error_code ec;
      fs::create_directories(folder, ec);
    }
    const BundleItem item{b.name, b.md5, 0, {}};
    const std::string staged = BundleDownload::StagedPath(staging_, item);
    if (plan) {
      const auto it = planned.find(b.name);
      // Runs before the rename below, which would overwrite the store's current bundle; null tells
      // it that the plan has no entry for this name.
      kept.KeepBundle(it == planned.end() ? nullptr : it->second, b.name, staged);
    }
    MoveIntoFolder(staged, store_ + b.name + ".ab");
    if (moved) moved(++done);
  }
  for (const std::string& name : entries_->removed) {
    if (plan) {
      kept.RemoveBundle(*plan, name);
    } else {
      std::error_code ec;
      fs::remove(store_ + name + ".ab", ec);
    }
  }
  engine::io::SyncFolder(store_);
}

void UpdateJournal::RecordList() {
  LoadXmlTools::ListUpdate update;
  for (const Bundle& b : entries_->bundles) {
    // An md5 of "ab12" and a size of "2048" are recorded as "ab12,2048".
    update.records.push_back({b.name, "ResourceMD5", b.md5 + "," + b.size});
  }
  update.removed = entries_->removed;
  update.resVersion = entries_->version;
  LoadXmlTools::UpdateLocalList(update);
}

void UpdateJournal::Finish() {
  const std::string persistent = Persistent() + "/";
  LastGoodContent kept(Persistent(), store_);
  for (const File& f : entries_->files) {
    // The prefix ends in '/', so for "/data/" the target "/data/lists/a" is kept as "lists/a",
    // while "/data2/a" does not match and is moved without being kept.
    if (entries_->kept && f.target.compare(0, persistent.size(), persistent) == 0) {
      kept.KeepFile(*entries_->kept, f.target.substr(persistent.size()), f.staged);
    }
    MoveInto(f.staged, f.target);
  }
  if (entries_->kept) kept.Commit(*entries_->kept);
  std::error_code ec;
  // Deleting the journal marks the install complete, so it comes after the last move and the kept
  // record; a crash before this point makes Recover repeat the steps.
  fs::remove(JournalPath(), ec);
  if (ec) throw engine::IoError("cannot delete " + JournalPath() + ": " + ec.message());
  engine::io::SyncFolder(staging_);
  // An error here is ignored: with the journal gone, leftover staged files do not undo the
  // install.
  fs::remove_all(staging_, ec);
  *entries_ = {};
}

bool UpdateJournal::Read() {
  std::string text;
  if (engine::io::ReadLocalFile(JournalPath(), text) != 0) return false;
  try {
    *entries_ = JournalFromText(text, staging_);
    return true;
  } catch (const std::exception& e) {
    engine::Log::Error("hot update: dropped the unreadable install journal " + JournalPath() +
                       ": " + e.what());
    std::error_code ec;
    fs::remove(JournalPath(), ec);
    return false;
  }
}

bool UpdateJournal::Recover() {
  if (!Exists() || !Read()) return false;
  engine::Log::Warning("hot update: completing the install interrupted last time (" +
                       std::to_string(entries_->bundles.size()) + " bundles)");
  MoveBundles();
  RecordList();
  Finish();
  return true;
}

}  // namespace hotfix
