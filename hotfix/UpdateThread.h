// The update's file work, off the main thread: checking what an earlier run left in the staging
// folder, applying patches, moving a verified update into place and deleting what it replaces.
// Each of these reads or writes megabytes (an 8 MiB patch, a thousand renames, a list of
// thousands of entries), which in the frame that asked for it would be a visible freeze.
//
// One thread per owner runs the posted jobs one after another, in the order posted, for the
// game that made it (engine::ForCurrentGame), so a job sees that game's settings and state.
// What a job hands back goes through its owner's own lock; jobs never log (the game's log
// handlers are main-thread code): the main thread logs what they report.
//
// Ending the owner waits for the job that is running and drops the ones not yet started: a job
// must therefore leave consistent files at any point where it could be cut short by a dying
// process anyway (the install is journaled for exactly that).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace hotfix {

class UpdateThread {
 public:
  UpdateThread();
  ~UpdateThread();
  UpdateThread(const UpdateThread&) = delete;
  UpdateThread& operator=(const UpdateThread&) = delete;

  // Any thread. Jobs run in the order posted; none runs after the destructor has begun.
  void Post(std::function<void()> job);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace hotfix
