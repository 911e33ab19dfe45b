/*
 * Runs the journal's steps in order on a thread of its own, started by the constructor, and keeps
 * the text of a failed step for the main thread.
 */
#include "hotfix/BundleInstall.h"

#include "hotfix/UpdateThread.h"

namespace hotfix {

BundleInstall::BundleInstall(std::unique_ptr<UpdateJournal> journal, JournalEntries entries,
                             std::function<void(JournalEntries&)> prepare)
    : journal_(std::move(journal)),
      entries_(std::move(entries)),
      prepare_(std::move(prepare)),
      total_(entries_.bundles.size()),
      thread_(std::make_unique<UpdateThread>()) {
  thread_->Post([this] { Run(); });
}

BundleInstall::~BundleInstall() {
  thread_.reset();
}

void BundleInstall::Run() {
  try {
    if (prepare_) prepare_(entries_);
    journal_->Write(entries_);
    journal_->MoveBundles([this](size_t moved) { moved_.store(moved, std::memory_order_relaxed); });
    journal_->RecordList();
    journal_->Finish();
  } catch (const std::exception& e) {
    error_ = e.what();
  }
  // Set after a caught failure too, so polling ends; the release pairs with the acquire in Done(),
  // which makes error_ readable from then on.
  done_.store(true, std::memory_order_release);
}

}  // namespace hotfix
