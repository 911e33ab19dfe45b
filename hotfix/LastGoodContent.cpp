/*
 * Keeps the content that last started well while newer content is on trial, so that it can be put
 * back. PlanInstall lists what an install will touch, the Keep and Remove methods move the good
 * copies aside, and Commit writes the record that makes the kept folder count. Confirm then drops
 * the folder, or BeginRestore, RestoreBundles, RestoreFiles, RestoreList and EndRestore bring the
 * old content back in that order. The steps work by renames and test what is on disk, so an
 * interrupted pass can be repeated; Recover does so for a restore.
 */
#include "hotfix/LastGoodContent.h"

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/io/AtomicFile.h"
#include "engine/io/LocalFile.h"
#include "hotfix/Excerpt.h"
#include "hotfix/KillPoint.h"
#include "hotfix/LoadXmlTools.h"
#include "hotfix/PackageList.h"
#include "hotfix/ReleaseState.h"

namespace fs = std::filesystem;

namespace hotfix {
namespace {

// A path that cannot be examined counts as absent instead of raising an error.
bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Renames `from` over `to`, making `to`'s folder; nothing when `from` is gone (moved by an
// earlier, interrupted pass).
void MoveOver(const std::string& from, const std::string& to) {
  std::error_code ec;
  if (!fs::exists(from, ec)) return;
  // A failure here needs no test of its own: the rename then fails for want of the folder and
  // reports it.
  fs::create_directories(fs::path(to).parent_path(), ec);
  fs::rename(from, to, ec);
  if (ec) throw engine::IoError("cannot move " + from + " to " + to + ": " + ec.message());
}

// A file that is already gone is no error, so a repeated pass gets through.
void Delete(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) throw engine::IoError("cannot delete " + path + ": " + ec.message());
}

// The pointer refers into the given vector and is valid only while that vector is not changed.
const KeptEntry* FindIn(const std::vector<KeptEntry>& entries, const std::string& name) {
  for (const KeptEntry& e : entries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// One unsafe name refuses the whole list, because these names are later joined into paths that are
// moved and deleted.
std::vector<KeptEntry> EntriesFrom(const nlohmann::json& j, const char* key) {
  std::vector<KeptEntry> out;
  for (const auto& e : j.at(key)) {
    KeptEntry entry{e.at("name").get<std::string>(), e.at("had").get<bool>()};
    if (!IsSafeResourceName(entry.name)) {
      throw engine::IoError("the kept content names \"" + Excerpt(entry.name) +
                            "\", which could leave its folder");
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

const KeptEntry* KeptPlan::FindBundle(const std::string& name) const {
  return FindIn(bundles, name);
}
const KeptEntry* KeptPlan::FindFile(const std::string& name) const {
  return FindIn(files, name);
}

nlohmann::json KeptPlanToJson(const KeptPlan& plan) {
  nlohmann::json j = {{"good", plan.goodVersion},
                      {"pending", plan.pendingVersion},
                      {"pendingList", plan.pendingList},
                      {"state", plan.restoring ? "restoring" : "pending"}};
  for (const char* key : {"bundles", "files"}) {
    j[key] = nlohmann::json::array();
    for (const KeptEntry& e : key[0] == 'b' ? plan.bundles : plan.files) {
      j[key].push_back({{"name", e.name}, {"had", e.had}});
    }
  }
  return j;
}

KeptPlan KeptPlanFromJson(const nlohmann::json& j) {
  try {
    KeptPlan plan;
    plan.goodVersion = j.at("good").get<std::string>();
    plan.pendingVersion = j.at("pending").get<std::string>();
    plan.pendingList = j.at("pendingList").get<std::string>();
    const std::string state = j.at("state").get<std::string>();
    // An unknown state is refused rather than read as pending. Load then drops the record, while a
    // journal that carries such a plan is refused by JournalFromText.
    if (state != "pending" && state != "restoring") {
      throw engine::IoError("the kept content's state \"" + Excerpt(state) + "\" is not ours");
    }
    plan.restoring = state == "restoring";
    plan.bundles = EntriesFrom(j, "bundles");
    plan.files = EntriesFrom(j, "files");
    return plan;
  } catch (const nlohmann::json::exception& e) {
    throw engine::IoError(e.what());
  }
}

LastGoodContent::LastGoodContent(std::string persistent, std::string store)
    : persistent_(std::move(persistent)), store_(std::move(store)) {}

std::string LastGoodContent::KeptBundle(const std::string& name) const {
  return Root() + "bundles/" + name + ".ab";
}
std::string LastGoodContent::KeptFile(const std::string& name) const {
  return Root() + "files/" + name;
}
std::string LastGoodContent::StoreBundle(const std::string& name) const {
  return store_ + name + ".ab";
}

// Gives nothing both when there is no record and when it cannot be understood. In the second case
// the record is deleted, and the copies beside it become leftovers that Recover or PlanInstall
// clears.
std::optional<KeptPlan> LastGoodContent::Load() const {
  std::string text;
  if (engine::io::ReadLocalFile(RecordPath(), text) != 0) return std::nullopt;
  try {
    const nlohmann::json j = nlohmann::json::parse(text);
    return KeptPlanFromJson(j);
  } catch (const std::exception& e) {
    engine::Log::Error("hot update: dropped the unreadable record of the last good content " +
                       RecordPath() + ": " + e.what());
    std::error_code ec;
    fs::remove(RecordPath(), ec);
    return std::nullopt;
  }
}

// Looks only for the record without reading it, so this is also true in the middle of a restore.
bool LastGoodContent::Pending() const {
  return Exists(RecordPath());
}

KeptPlan LastGoodContent::PlanInstall(const std::vector<std::string>& bundles,
                                      const std::vector<std::string>& removed,
                                      const std::vector<std::string>& files,
                                      const std::string& installedVersion,
                                      const std::string& newVersion,
                                      const std::string& newListDigest) {
  std::optional<KeptPlan> kept = Load();
  KeptPlan plan;
  if (kept) {
    // The good content stays the one already kept, since the pending content was never confirmed.
    // With 10001 good and 10002 pending, installing 10003 keeps 10001 as good, and a restore goes
    // straight back to it.
    plan = std::move(*kept);
    plan.restoring = false;
  } else {
    // Nothing kept: what is installed now is the good content (it started well, or it is the
    // first content of this folder). Its list goes first, whole: the install rewrites it.
    plan.goodVersion = installedVersion;
    // Whatever an earlier install left there without a record is no copy of this content.
    std::error_code ec;
    fs::remove_all(Root(), ec);
    if (ec) throw engine::IoError("cannot empty " + Root() + ": " + ec.message());
    std::string list;
    if (const int err = engine::io::ReadLocalFile(LoadXmlTools::tempPath(), list); err != 0) {
      throw engine::IoError("cannot keep the local package list " + LoadXmlTools::tempPath() +
                            ": " + std::strerror(err));
    }
    engine::io::WriteFileAtomically(KeptList(), list, {.makeFolders = true});
  }
  plan.pendingVersion = newVersion;
  plan.pendingList = newListDigest;
  // A thousand bundles: the names kept already are looked up in a set, not a list.
  std::unordered_set<std::string> bundlesIn, filesIn;
  for (const KeptEntry& e : plan.bundles) bundlesIn.insert(e.name);
  for (const KeptEntry& e : plan.files) filesIn.insert(e.name);
  auto add = [](std::vector<KeptEntry>& entries, std::unordered_set<std::string>& in,
                const std::string& name, const std::string& at) {
    // A name listed earlier keeps its first had value, as the disk may now hold the pending
    // content's file. A bundle that 10002 added has had false; if 10003 replaces it, it must stay
    // false so that a restore to 10001 deletes it.
    if (in.insert(name).second) entries.push_back({name, Exists(at)});
  };
  for (const std::string& name : bundles) add(plan.bundles, bundlesIn, name, StoreBundle(name));
  for (const std::string& name : removed) add(plan.bundles, bundlesIn, name, StoreBundle(name));
  for (const std::string& name : files) add(plan.files, filesIn, name, Target(name));
  return plan;
}

void LastGoodContent::KeepBundle(const KeptPlan& plan, const std::string& name,
                                 const std::string& staged) {
  KeepBundle(plan.FindBundle(name), name, staged);
}

void LastGoodContent::KeepBundle(const KeptEntry* e, const std::string& name,
                                 const std::string& staged) {
  // Staged still: the new copy has not replaced the store's, which is then the good one (or
  // the pending one, when a copy is kept already).
  if (!e || !e->had || !Exists(staged) || Exists(KeptBundle(name))) return;
  // A rename, not a copy: the store lacks this bundle until the staged one is moved in. A repeated
  // pass finds the kept copy and stops at the test above.
  MoveOver(StoreBundle(name), KeptBundle(name));
}

// The good copy is moved aside the first time. If one is kept already, or the good content had no
// such bundle, the store's copy belongs to the pending content and is deleted. After an
// interrupted pass the store may be empty here, and nothing is done.
void LastGoodContent::RemoveBundle(const KeptPlan& plan, const std::string& name) {
  const KeptEntry* e = plan.FindBundle(name);
  if (e && e->had && !Exists(KeptBundle(name))) {
    MoveOver(StoreBundle(name), KeptBundle(name));
    return;
  }
  if (Exists(StoreBundle(name))) Delete(StoreBundle(name));
}

void LastGoodContent::KeepFile(const KeptPlan& plan, const std::string& name,
                               const std::string& staged) {
  const KeptEntry* e = plan.FindFile(name);
  // The same test as for bundles: once the staged file is gone, the target may already be the new
  // one and must not be kept as good.
  if (!e || !e->had || !Exists(staged) || Exists(KeptFile(name))) return;
  MoveOver(Target(name), KeptFile(name));
}

void LastGoodContent::Commit(const KeptPlan& plan) {
  // The folder is synced before the record is written, because the record is what declares its
  // contents usable.
  engine::io::SyncFolder(Root());
  engine::io::WriteFileAtomically(RecordPath(), KeptPlanToJson(plan).dump(1) + "\n",
                                  {.makeFolders = true});
}

// Failures are logged, not raised. If the record cannot be deleted, the copies stay too: a record
// without its copies would promise a restore that could no longer bring the old files back.
void LastGoodContent::Confirm() {
  std::error_code ec;
  if (!fs::exists(Root(), ec)) return;
  // The record goes first: without it, what is left of the folder is only leftovers.
  fs::remove(RecordPath(), ec);
  if (ec) {
    engine::Log::Error("hot update: cannot delete " + RecordPath() + ": " + ec.message());
    return;
  }
  fs::remove_all(Root(), ec);
  if (ec) engine::Log::Warning("hot update: cannot delete " + Root() + ": " + ec.message());
}

// Records the decision before anything is moved, so that Recover can finish the restore if the
// process dies on the way.
void LastGoodContent::BeginRestore(KeptPlan& plan) {
  plan.restoring = true;
  Commit(plan);
}

// Returns how many bundles this pass changed. With A kept, B listed as had but without a kept
// copy, and C new in the store, A is moved back, B is skipped as already in place, C is deleted,
// and the result is 2. A repeated pass therefore counts only what was left to do.
size_t LastGoodContent::RestoreBundles(const KeptPlan& plan) {
  size_t n = 0;
  for (const KeptEntry& e : plan.bundles) {
    if (e.had) {
      if (!Exists(KeptBundle(e.name))) continue;
      MoveOver(KeptBundle(e.name), StoreBundle(e.name));
    } else {
      if (!Exists(StoreBundle(e.name))) continue;
      Delete(StoreBundle(e.name));
    }
    if (++n == 1) KillPoint("restore-bundle");
  }
  engine::io::SyncFolder(store_);
  return n;
}

void LastGoodContent::RestoreFiles(const KeptPlan& plan) {
  for (const KeptEntry& e : plan.files) {
    if (e.had) {
      // MoveOver does nothing without a kept copy, so a file that was never replaced, or is
      // already back, stays as it is.
      MoveOver(KeptFile(e.name), Target(e.name));
    } else if (Exists(Target(e.name))) {
      Delete(Target(e.name));
    }
  }
}

void LastGoodContent::RestoreList() {
  MoveOver(KeptList(), LoadXmlTools::tempPath());
  // The list kept in memory for the next write is the replaced one.
  LoadXmlTools::ForgetLocalList();
}

void LastGoodContent::EndRestore(const KeptPlan& plan, const std::string& releaseStatePath) {
  ReleaseState state = ReleaseState::Load(releaseStatePath);
  // The refused list is saved before the record goes. If the process dies in between, Recover runs
  // the restore again, and this comparison spares a second write.
  if (state.refusedList != plan.pendingList) {
    state.refusedList = plan.pendingList;
    state.refusedVersion = plan.pendingVersion;
    state.Save(releaseStatePath);
  }
  std::error_code ec;
  fs::remove(RecordPath(), ec);
  if (ec) throw engine::IoError("cannot delete " + RecordPath() + ": " + ec.message());
  // An error is ignored here: without the record, the folder is cleared by the next Recover or
  // PlanInstall.
  fs::remove_all(Root(), ec);
}

std::optional<LastGoodContent::Completed> LastGoodContent::Recover(
    const std::string& releaseStatePath) {
  std::optional<KeptPlan> plan = Load();
  if (!plan) {
    // A list copied in by an install that died before its journal: nothing refers to it.
    std::error_code ec;
    if (fs::exists(Root(), ec)) fs::remove_all(Root(), ec);
    return std::nullopt;
  }
  // A plan that is only pending is left alone; it still awaits Confirm or a restore.
  if (!plan->restoring) return std::nullopt;
  engine::Log::Warning("hot update: completing the restore of content version " +
                       plan->goodVersion + " interrupted last time");
  Completed done{*plan, RestoreBundles(*plan)};
  RestoreFiles(*plan);
  // The list goes back after the bundles and files it describes, so it does not name the good
  // content before that content is in place.
  RestoreList();
  EndRestore(*plan, releaseStatePath);
  return done;
}

}  // namespace hotfix
