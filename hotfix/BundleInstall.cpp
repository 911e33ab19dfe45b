#include "hotfix/BundleInstall.h"

#include "hotfix/UpdateThread.h"

namespace hotfix {

BundleInstall::BundleInstall(std::unique_ptr<UpdateJournal> journal,
                             std::vector<UpdateJournal::Bundle> bundles,
                             std::vector<UpdateJournal::File> files,
                             std::vector<LoadXmlTools::Record> records)
    : journal_(std::move(journal)),
      bundles_(std::move(bundles)),
      files_(std::move(files)),
      records_(std::move(records)),
      total_(bundles_.size()),
      thread_(std::make_unique<UpdateThread>()) {
  thread_->Post([this] { Run(); });
}

BundleInstall::~BundleInstall() {
  thread_.reset();
}

void BundleInstall::Run() {
  try {
    journal_->Write(bundles_, files_);
    journal_->MoveBundles([this](size_t moved) { moved_.store(moved, std::memory_order_relaxed); });
    LoadXmlTools::SetLocalXmlAttributeValues(records_);
    journal_->Finish();
  } catch (const std::exception& e) {
    error_ = e.what();
  }
  done_.store(true, std::memory_order_release);
}

}  // namespace hotfix
