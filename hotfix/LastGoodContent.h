// The last good content: what an update replaced or removed, kept until the new content has
// started once (its "_G.Start" returned without an error), so that content whose scripts fail
// at their start can be taken back and the player is never locked out.
//
//   persistent/HotFixKept/kept.json          what is kept (below); it exists exactly while
//                                            installed content has not yet started well
//   persistent/HotFixKept/PackageConfig.xml  the local package list of the good content
//   persistent/HotFixKept/bundles/<name>.ab  the good content's copy of each replaced or
//                                            removed bundle
//   persistent/HotFixKept/files/<path>       its copy of the module list and the bundle
//                                            manifest (<path> below the persistent folder)
//
//   kept.json: {"good": "10002", "pending": "10003", "pendingList": "<sha256>",
//               "state": "pending" | "restoring",
//               "bundles": [{"name": "ui/main", "had": true}, ...],
//               "files": [{"name": "AssetBundles/LuaManifest.txt", "had": true}, ...]}
//
// "had" says whether the good content had that file in the persistent folder: a bundle it did
// not have (new, or only in the application package) is deleted to restore it. The kept folder
// describes the good content as a difference from whatever is installed over it, so a second
// update before the first one has started well keeps extending the same record: what the good
// content had stays kept, and the pending content's own files are simply replaced.
//
// Installing (through the install journal, UpdateJournal.h): the local list is copied in first
// (only when nothing is kept yet), the journal carries the plan (what kept.json is to say once
// the install is done), and each bundle or file moves into the kept folder just before the new
// one replaces it, only while the new one is still staged: a step repeated after a crash finds
// the new file in place and keeps nothing twice. kept.json is written as the install's last
// step, before the journal goes.
//
// Restoring, one step at a time, each repeatable: kept.json says "restoring" (from then on every
// start completes the restore before anything reads the store); the kept bundles go back and
// the bundles the good content did not have are deleted; the kept files go back; the kept list
// goes back; the failed release is recorded as refused (ReleaseState.h); kept.json is deleted
// (the restore's commit) and the folder removed. A process killed anywhere leaves the good
// content or an install that the next start completes: never two versions mixed.
//
// After a good start everything kept is deleted: the replaced bundles and the bundles the new
// content no longer lists. Main thread only.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace hotfix {

struct KeptEntry {
  std::string name;  // a bundle name, or a file's path below the persistent folder
  bool had = false;  // the good content had it in the persistent folder

  bool operator==(const KeptEntry&) const = default;
};

struct KeptPlan {
  std::string goodVersion;     // the version that last started well ("" when unknown)
  std::string pendingVersion;  // the version installed over it
  std::string pendingList;     // SHA-256 of that release's package list
  bool restoring = false;
  std::vector<KeptEntry> bundles;
  std::vector<KeptEntry> files;

  const KeptEntry* FindBundle(const std::string& name) const;
  const KeptEntry* FindFile(const std::string& name) const;
  bool operator==(const KeptPlan&) const = default;
};

// The plan as JSON and back; FromJson raises engine::IoError for a plan that is not ours (a
// member missing, a name that could leave its folder).
nlohmann::json KeptPlanToJson(const KeptPlan& plan);
KeptPlan KeptPlanFromJson(const nlohmann::json& j);

class LastGoodContent {
 public:
  // `persistent` without, `store` (the bundle store) with its trailing '/'.
  LastGoodContent(std::string persistent, std::string store);

  std::string Root() const { return persistent_ + "/HotFixKept/"; }
  std::string RecordPath() const { return Root() + "kept.json"; }
  std::string KeptList() const { return Root() + "PackageConfig.xml"; }
  std::string KeptBundle(const std::string& name) const;
  std::string KeptFile(const std::string& name) const;
  std::string StoreBundle(const std::string& name) const;
  std::string Target(const std::string& fileName) const { return persistent_ + "/" + fileName; }

  // What is kept, or nothing when installed content has started well. A record that cannot
  // be read is dropped with an engine error (the content it described stays as installed).
  std::optional<KeptPlan> Load() const;
  // Whether installed content waits for its first good start.
  bool Pending() const;

  // ---- installing ----
  // The plan of an install that replaces `bundles`, removes `removed` and replaces the files
  // `files` (paths below the persistent folder): what is kept already, plus each one not kept
  // yet with whether the persistent folder holds it now. Copies the local list into the kept
  // folder when nothing is kept yet. Raises engine::IoError when the copy fails.
  KeptPlan PlanInstall(const std::vector<std::string>& bundles,
                       const std::vector<std::string>& removed,
                       const std::vector<std::string>& files, const std::string& installedVersion,
                       const std::string& newVersion, const std::string& newListDigest);
  // Just before `staged` replaces bundle `name` in the store: keeps the store's copy when the
  // plan says the good content had it and none is kept yet.
  void KeepBundle(const KeptPlan& plan, const std::string& name, const std::string& staged);
  // The same with the plan's entry for `name` found already (null: not in the plan).
  void KeepBundle(const KeptEntry* entry, const std::string& name, const std::string& staged);
  // A bundle the new content no longer lists: kept as above, else deleted.
  void RemoveBundle(const KeptPlan& plan, const std::string& name);
  // Just before `staged` replaces the file `name` (a path below the persistent folder).
  void KeepFile(const KeptPlan& plan, const std::string& name, const std::string& staged);
  // The install's last step: kept.json says what `plan` says. Raises engine::IoError.
  void Commit(const KeptPlan& plan);

  // ---- after the start ----
  // The installed content started well: nothing is kept any more (nothing when nothing was).
  void Confirm();

  // The restore's steps, in this order; each raises engine::IoError naming what failed.
  // Marks the restore begun (from here on a start completes it).
  void BeginRestore(KeptPlan& plan);
  // Kept bundles back into the store, bundles the good content did not have deleted; returns
  // how many were put back or deleted.
  size_t RestoreBundles(const KeptPlan& plan);
  void RestoreFiles(const KeptPlan& plan);
  void RestoreList();
  // Records the failed release as refused in `releaseStatePath`, then deletes what is kept.
  void EndRestore(const KeptPlan& plan, const std::string& releaseStatePath);

  // At start, before anything reads the store: completes a restore that a killed process
  // began, and removes what an install left in the kept folder before it wrote its journal.
  // The restore completed, if there was one: its plan and the bundles this pass put back or
  // deleted.
  struct Completed {
    KeptPlan plan;
    size_t files = 0;
  };
  std::optional<Completed> Recover(const std::string& releaseStatePath);

 private:
  std::string persistent_;
  std::string store_;
};

}  // namespace hotfix
