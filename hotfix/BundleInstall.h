// The install of a verified update, off the main thread: the journal's steps (UpdateJournal.h)
// run on an UpdateThread while the main thread goes on drawing frames and asks, once a frame,
// how far it got. A thousand bundles cost a thousand renames and a list of a thousand entries
// written out: in one frame that was a freeze a player could see.
//
// The steps are the journal's, in its order, so a process that dies at any point leaves what
// the journal's recovery completes at the next start. Main thread only (the work itself runs
// on the install's thread, which touches nothing else of the game while the main thread
// waits for it).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hotfix/LoadXmlTools.h"
#include "hotfix/UpdateJournal.h"

namespace hotfix {

class UpdateThread;

class BundleInstall {
 public:
  // Starts the install of `bundles` (recorded in the local list as `records`) and `files`.
  BundleInstall(std::unique_ptr<UpdateJournal> journal, std::vector<UpdateJournal::Bundle> bundles,
                std::vector<UpdateJournal::File> files, std::vector<LoadXmlTools::Record> records);
  // Waits for the step under way.
  ~BundleInstall();
  BundleInstall(const BundleInstall&) = delete;
  BundleInstall& operator=(const BundleInstall&) = delete;

  bool Done() const { return done_.load(std::memory_order_acquire); }
  // Once Done(): why it did not complete ("" when it did).
  const std::string& Error() const { return error_; }
  // Bundles moved into the store so far, of Total().
  size_t Moved() const { return moved_.load(std::memory_order_relaxed); }
  size_t Total() const { return total_; }

 private:
  void Run();

  std::unique_ptr<UpdateJournal> journal_;
  std::vector<UpdateJournal::Bundle> bundles_;
  std::vector<UpdateJournal::File> files_;
  std::vector<LoadXmlTools::Record> records_;
  size_t total_ = 0;
  std::atomic<size_t> moved_{0};
  std::string error_;  // written before done_ is set
  std::atomic<bool> done_{false};
  std::unique_ptr<UpdateThread> thread_;  // last: it ends first
};

}  // namespace hotfix
