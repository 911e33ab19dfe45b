/*
 * Runs posted jobs one at a time on a single thread, with the queue and the stop flag guarded by
 * one mutex.
 */
#include "hotfix/UpdateThread.h"

#include <utility>

#include "engine/core/GameContext.h"

namespace hotfix {

// thread_ is declared last, so the mutex, queue and flag exist before Run can touch them.
UpdateThread::UpdateThread() : thread_(engine::ForCurrentGame([this] { Run(); })) {}

UpdateThread::~UpdateThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

void UpdateThread::Post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void UpdateThread::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    // Unlocked while the job runs, so Post does not wait for it and a job may itself post another.
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace hotfix
