// Moving a verified update into place so that no crash can leave the bundle store and the local
// package list disagreeing.
//
// Once every changed bundle is verified in the staging folder, the journal (a small JSON file in
// the staging folder, written atomically) lists what is about to be installed. Then each staged
// bundle is renamed into the bundle store and the bundles the new content no longer lists leave
// it, the local list records every one of them with the new content version, the other staged
// files (the script module list and the bundle manifest) are renamed into place, and the
// journal is deleted; last, the staging folder is emptied. Every step can be repeated: a start
// that finds a journal runs the remaining steps (Recover) before anything reads the store, so a
// crash anywhere in between is completed, and the scripts never start on a half-moved update.
//
// With a kept plan (LastGoodContent.h), whatever a step replaces or removes goes to the kept
// folder first, and the kept record is written before the journal is deleted.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hotfix {

struct JournalEntries;

class UpdateJournal {
 public:
  struct Bundle {
    std::string name;  // "ResourceName"
    std::string md5;   // as the server's list gives it (recorded as is)
    std::string size;  // text, as the server's list gives it

    bool operator==(const Bundle&) const = default;
  };
  struct File {
    std::string staged;  // absolute
    std::string target;  // absolute

    bool operator==(const File&) const = default;
  };

  // staging = persistent + "/HotFixStaging/", store = persistent + "/AssetBundles/Android/".
  UpdateJournal(std::string stagingRoot, std::string storeRoot);
  ~UpdateJournal();
  UpdateJournal(UpdateJournal&&) noexcept;
  UpdateJournal& operator=(UpdateJournal&&) noexcept;

  const std::string& StagingRoot() const { return staging_; }
  std::string JournalPath() const { return staging_ + "journal.json"; }
  bool Exists() const;

  // Step 1: writes the journal. Raises engine::IoError when it cannot.
  void Write(const std::vector<Bundle>& bundles, const std::vector<File>& files);
  void Write(const JournalEntries& entries);
  // Step 2: renames each staged bundle into the store (a bundle already moved is skipped),
  // telling `moved` how many are through after each, and takes the removed ones out of it.
  // Raises engine::IoError naming the file that cannot be moved.
  void MoveBundles(const std::function<void(size_t)>& moved = {});
  const std::vector<Bundle>& Bundles() const;
  // Step 3: records the bundles, the removals and the version in the local list (one save).
  // Raises as LoadXmlTools::UpdateLocalList does.
  void RecordList();
  // Step 4: renames the other files into place, writes the kept record, deletes the journal
  // and empties the staging folder. Raises engine::IoError when a file cannot be moved.
  void Finish();

  // Reads a journal left by an interrupted install and runs steps 2 to 4. False when there was
  // no journal. A journal that cannot be read, or that names a path outside its folders
  // (JournalText.h), is deleted with an engine error (nothing was moved before it was
  // complete).
  bool Recover();

 private:
  bool Read();
  // The persistent folder (the one that holds the staging folder), without its trailing '/'.
  std::string Persistent() const;

  std::string staging_;
  std::string store_;
  std::unique_ptr<JournalEntries> entries_;
};

}  // namespace hotfix
