#include "hotfix/UpdateJournal.h"

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/io/LocalFile.h"
#include "hotfix/AtomicFile.h"
#include "hotfix/BundleDownload.h"
#include "hotfix/LoadXmlTools.h"
#include "hotfix/PackageList.h"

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
  nlohmann::json j;
  j["bundles"] = nlohmann::json::array();
  for (const Bundle& b : bundles_) {
    j["bundles"].push_back({{"name", b.name}, {"md5", b.md5}, {"size", b.size}});
  }
  j["files"] = nlohmann::json::array();
  for (const File& f : files_) j["files"].push_back({{"staged", f.staged}, {"target", f.target}});
  std::error_code ec;
  fs::create_directories(staging_, ec);
  WriteFileAtomically(JournalPath(), j.dump(1));
}

void UpdateJournal::MoveBundles() {
  for (const Bundle& b : bundles_) {
    // The folder part of the name (the whole name when it has none) exists in the store, as it
    // always did for downloaded bundles.
    const size_t slash = b.name.rfind('/');
    std::error_code ec;
    fs::create_directories(store_ + (slash == std::string::npos ? b.name : b.name.substr(0, slash)),
                           ec);
    const BundleItem item{b.name, b.md5, 0, {}};
    MoveInto(BundleDownload::StagedPath(staging_, item), store_ + b.name + ".ab");
  }
  SyncFolder(store_);
}

void UpdateJournal::Finish() {
  for (const File& f : files_) MoveInto(f.staged, f.target);
  std::error_code ec;
  fs::remove(JournalPath(), ec);
  if (ec) throw engine::IoError("cannot delete " + JournalPath() + ": " + ec.message());
  SyncFolder(staging_);
  fs::remove_all(staging_, ec);
  bundles_.clear();
  files_.clear();
}

bool UpdateJournal::Read() {
  std::string text;
  if (engine::io::ReadLocalFile(JournalPath(), text) != 0) return false;
  try {
    const nlohmann::json j = nlohmann::json::parse(text);
    std::vector<Bundle> bundles;
    for (const auto& b : j.at("bundles")) {
      Bundle x{b.at("name").get<std::string>(), b.at("md5").get<std::string>(),
               b.at("size").get<std::string>()};
      // The journal is ours, but it lives on a writable disk: it names no path outside.
      if (!IsSafeResourceName(x.name)) throw engine::IoError("unsafe name " + x.name);
      bundles.push_back(std::move(x));
    }
    std::vector<File> files;
    for (const auto& f : j.at("files")) {
      File x{f.at("staged").get<std::string>(), f.at("target").get<std::string>()};
      if (x.staged.rfind(staging_, 0) != 0) throw engine::IoError("foreign file " + x.staged);
      files.push_back(std::move(x));
    }
    bundles_ = std::move(bundles);
    files_ = std::move(files);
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
