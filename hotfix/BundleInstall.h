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
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hotfix/JournalText.h"
#include "hotfix/UpdateJournal.h"

namespace hotfix {

class UpdateThread;

class BundleInstall {
 public:
  // Starts the install of `entries`: `prepare` runs first on the install's thread (what must
  // be decided by looking at the store, such as what is kept), then the journal's steps.
  BundleInstall(std::unique_ptr<UpdateJournal> journal, JournalEntries entries,
                std::function<void(JournalEntries&)> prepare = {});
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
  JournalEntries entries_;
  std::function<void(JournalEntries&)> prepare_;
  size_t total_ = 0;
  std::atomic<size_t> moved_{0};
  std::string error_;  // written before done_ is set
  std::atomic<bool> done_{false};
  std::unique_ptr<UpdateThread> thread_;  // last: it ends first
};

}  // namespace hotfix
