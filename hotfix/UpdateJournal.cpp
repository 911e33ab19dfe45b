#include "hotfix/UpdateJournal.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/io/AtomicFile.h"
#include "engine/io/LocalFile.h"
#include "hotfix/BundleDownload.h"
#include "hotfix/JournalText.h"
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
  if (errno == ENOENT && !fs::exists(from, ec)) return;
  MoveInto(from, to);  // the folder went missing after all: the careful way, with its reason
}

}  // namespace

UpdateJournal::UpdateJournal(std::string stagingRoot, std::string storeRoot)
    : staging_(std::move(stagingRoot)), store_(std::move(storeRoot)) {}

bool UpdateJournal::Exists() const {
  std::error_code ec;
  return fs::exists(JournalPath(), ec);
}

void UpdateJournal::Write(const std::vector<Bundle>& bundles, const std::vector<File>& files) {
  bundles_ = bundles;
  files_ = files;
  std::error_code ec;
  fs::create_directories(staging_, ec);
  engine::io::WriteFileAtomically(JournalPath(), JournalToText({bundles_, files_}));
}

void UpdateJournal::MoveBundles(const std::function<void(size_t)>& moved) {
  size_t done = 0;
  std::set<std::string> folders;  // made already: a thousand bundles share a few folders
  for (const Bundle& b : bundles_) {
    // The folder part of the name (the whole name when it has none) exists in the store, as it
    // always did for downloaded bundles.
    const size_t slash = b.name.rfind('/');
    const std::string folder =
        store_ + (slash == std::string::npos ? b.name : b.name.substr(0, slash));
    if (folders.insert(folder).second) {
      std::error_code ec;
      fs::create_directories(folder, ec);
    }
    const BundleItem item{b.name, b.md5, 0, {}};
    MoveIntoFolder(BundleDownload::StagedPath(staging_, item), store_ + b.name + ".ab");
    if (moved) moved(++done);
  }
  engine::io::SyncFolder(store_);
}

void UpdateJournal::Finish() {
  for (const File& f : files_) MoveInto(f.staged, f.target);
  std::error_code ec;
  fs::remove(JournalPath(), ec);
  if (ec) throw engine::IoError("cannot delete " + JournalPath() + ": " + ec.message());
  engine::io::SyncFolder(staging_);
  fs::remove_all(staging_, ec);
  bundles_.clear();
  files_.clear();
}

bool UpdateJournal::Read() {
  std::string text;
  if (engine::io::ReadLocalFile(JournalPath(), text) != 0) return false;
  try {
    JournalEntries entries = JournalFromText(text, staging_);
    bundles_ = std::move(entries.bundles);
    files_ = std::move(entries.files);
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
                       std::to_string(bundles_.size()) + " bundles)");
  MoveBundles();
  std::vector<LoadXmlTools::Record> records;
  for (const Bundle& b : bundles_) records.push_back({b.name, "ResourceMD5", b.md5 + "," + b.size});
  LoadXmlTools::SetLocalXmlAttributeValues(records);
  Finish();
  return true;
}

}  // namespace hotfix
