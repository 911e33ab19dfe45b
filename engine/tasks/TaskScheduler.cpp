#include "engine/tasks/TaskScheduler.h"

#include <algorithm>
#include <exception>

#include "engine/core/Log.h"
#include "engine/scene/Component.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/World.h"

namespace engine {

TaskScheduler::TaskScheduler(const TimeState& time) : time_(time) {}

TaskScheduler::~TaskScheduler() = default;

TaskHandle TaskScheduler::Start(Component& host, FrameTask task) {
  auto s = std::make_shared<TaskState>();
  s->handle = task.Release();
  auto& p = s->handle.promise();
  p.state = s.get();
  p.scheduler = this;
  p.frame = &time_.frameCount;
  s->host = &host;
  s->scheduler = this;
  tasks_.push_back(s);
  std::erase_if(host.tasks_, [](auto& t) { return t->done; });
  host.tasks_.push_back(s);
  Resume(s->handle);
  return TaskHandle(s);
}

std::shared_ptr<TaskState> TaskScheduler::StartNested(TaskState& parent, FrameTask task) {
  if (!task.Valid() || !parent.host || !parent.host->IsAlive()) return nullptr;
  return Start(*parent.host, std::move(task)).State();
}

void TaskScheduler::Enqueue(FrameTask::Handle h) {
  switch (h.promise().wait) {
    case WaitKind::NextFrame:
      nextFrame_.push_back(h);
      break;
    case WaitKind::EndOfFrame:
      endOfFrame_.push_back(h);
      break;
    case WaitKind::Seconds:
    case WaitKind::Realtime:
    case WaitKind::Operation:
      timed_.push_back(h);
      break;
    default:
      break;  // a task wait is resumed by the task it waits on
  }
}

void TaskScheduler::Unqueue(FrameTask::Handle h) {
  auto drop = [h](std::vector<FrameTask::Handle>& q) {
    for (auto& e : q) {
      if (e == h) e = {};
    }
  };
  switch (h.promise().wait) {
    case WaitKind::NextFrame:
      drop(nextFrame_);
      break;
    case WaitKind::EndOfFrame:
      drop(endOfFrame_);
      break;
    case WaitKind::Seconds:
    case WaitKind::Realtime:
    case WaitKind::Operation:
      drop(timed_);
      break;
    default:
      break;
  }
  drop(scratch_);  // it may be waiting its turn in the slot that is running now
}

void TaskScheduler::Resume(FrameTask::Handle h) {
  auto& p = h.promise();
  if (p.running || h.done()) return;
  p.wait = WaitKind::None;
  if (p.op) p.op.reset();
  p.running = true;
  h.resume();
  p.running = false;
  AfterStep(h);
}

void TaskScheduler::AfterStep(FrameTask::Handle h) {
  auto& p = h.promise();
  if (p.stopped) {
    p.state->handle = {};
    h.destroy();
    return;
  }
  if (h.done()) {
    Complete(p.state);
  } else {
    Enqueue(h);
  }
}

void TaskScheduler::Complete(TaskState* task) {
  if (task->done) return;
  task->done = true;
  ++finishedTasks_;
  if (auto err = task->handle.promise().error) {
    try {
      std::rethrow_exception(err);
    } catch (...) {
      Log::CaughtException("unknown exception in a frame task");
    }
  }
  auto keep = task->shared_from_this();
  DestroyFrame(*task);
  ResumeWaiters(*task);
}

void TaskScheduler::ResumeWaiters(TaskState& task) {
  auto waiters = std::move(task.waiters);
  task.waiters.clear();
  for (auto& w : waiters) {
    auto p = w.lock();
    if (p && !p->done && p->handle && p->handle.promise().wait == WaitKind::Task) Resume(p->handle);
  }
}

void TaskScheduler::DestroyFrame(TaskState& task) {
  if (!task.handle) return;
  auto h = task.handle;
  task.handle = {};
  h.destroy();
}

void TaskScheduler::Stop(const std::shared_ptr<TaskState>& task) {
  if (!task || task->done) return;
  task->done = true;
  ++finishedTasks_;
  if (task->ownedChild) Stop(std::exchange(task->ownedChild, nullptr));
  if (task->handle) {
    auto& p = task->handle.promise();
    p.stopped = true;
    if (!p.running) {  // a running frame is destroyed by its resumer when its step returns
      Unqueue(task->handle);
      DestroyFrame(*task);
    }
  }
  ResumeWaiters(*task);
}

void TaskScheduler::RunInvokes() {
  // In the order they were made.
  const size_t ni = invokes_.size();
  for (size_t i = 0; i < ni; ++i) {
    if (invokes_[i].cancelled) continue;
    auto host = invokes_[i].host.lock();
    if (!host || !host->IsAlive()) {
      invokes_[i].cancelled = true;
      continue;
    }
    if (time_.time + 1e-9 < invokes_[i].next) continue;
    if (!invokes_[i].hostPtr->GetSceneObject().ActiveInHierarchy()) continue;
    auto fn = invokes_[i].fn;  // the entry may move while it runs
    if (invokes_[i].period > 0) {
      invokes_[i].next += invokes_[i].period;
    } else {
      invokes_[i].cancelled = true;
    }
    try {
      fn();
    } catch (...) {
      Log::CaughtException("unknown exception in a component callback");
    }
  }
  std::erase_if(invokes_, [](const InvokeEntry& e) { return e.cancelled; });
}

void TaskScheduler::RunSlot() {
  const int64_t frame = time_.frameCount;
  RunInvokes();

  // Time and operation waits, then next-frame waits, each in the order they began. Tasks that
  // suspend again while this runs join fresh queues and wait for a later slot. Two buffers
  // take turns, so a steady frame allocates nothing.
  if (!timed_.empty()) {
    scratch_.clear();
    scratch_.swap(timed_);
    for (size_t i = 0; i < scratch_.size(); ++i) {
      FrameTask::Handle h = scratch_[i];
      if (!h) continue;
      auto& p = h.promise();
      bool due = frame >= p.eligibleFrame;
      if (due && p.wait == WaitKind::Seconds) due = time_.time + 1e-9 >= p.until;
      if (due && p.wait == WaitKind::Realtime) due = time_.realtime + 1e-9 >= p.until;
      if (due && p.wait == WaitKind::Operation) due = !p.op || p.op->IsDone();
      if (due) {
        scratch_[i] = {};
        Resume(h);
      } else {
        timed_.push_back(h);
      }
    }
  }
  if (!nextFrame_.empty()) {
    scratch_.clear();
    scratch_.swap(nextFrame_);
    // Nothing appends to scratch_ while it is walked (Unqueue only clears entries), so its
    // storage can be held in locals across the resumes.
    FrameTask::Handle* const items = scratch_.data();
    const size_t n = scratch_.size();
    for (size_t i = 0; i < n; ++i) {
      // Frames are scattered on the heap; fetching a few ahead hides most of the wait.
      if (i + 4 < n && items[i + 4]) __builtin_prefetch(items[i + 4].address());
      const FrameTask::Handle h = items[i];
      if (!h) continue;
      auto& p = h.promise();
      if (frame < p.eligibleFrame) {
        nextFrame_.push_back(h);
      } else if (p.remainingFrames > 0) {
        --p.remainingFrames;
        p.eligibleFrame = frame + 1;
        nextFrame_.push_back(h);
      } else if (p.running || p.op) {
        Resume(h);
      } else {
        // The common case, inline: resume, and if it waits for the next frame again, queue it.
        p.wait = WaitKind::None;
        p.running = true;
        h.resume();
        p.running = false;
        if (!p.stopped && p.wait == WaitKind::NextFrame && !h.done()) [[likely]] {
          nextFrame_.push_back(h);
        } else {
          AfterStep(h);
        }
      }
    }
  }
  scratch_.clear();
}

void TaskScheduler::RunEndOfFrame() {
  if (endOfFrame_.empty()) return;
  const int64_t frame = time_.frameCount;
  inEndOfFrame_ = true;
  scratch_.clear();
  scratch_.swap(endOfFrame_);
  for (size_t i = 0; i < scratch_.size(); ++i) {
    FrameTask::Handle h = scratch_[i];
    if (!h) continue;
    if (frame >= h.promise().eligibleFrame) {
      scratch_[i] = {};
      Resume(h);
    } else {
      endOfFrame_.push_back(h);
    }
  }
  scratch_.clear();
  inEndOfFrame_ = false;
}

void TaskScheduler::Compact() {
  if (finishedTasks_ == 0) return;
  auto gone = [](FrameTask::Handle h) { return !h; };
  std::erase_if(nextFrame_, gone);
  std::erase_if(timed_, gone);
  std::erase_if(endOfFrame_, gone);
  std::erase_if(tasks_, [](const std::shared_ptr<TaskState>& t) { return t->done; });
  finishedTasks_ = 0;
}

void TaskScheduler::StopAll() {
  // Stop tasks before objects go, so no task resumes into a half-torn world.
  for (auto& t : std::vector(tasks_)) Stop(t);
  nextFrame_.clear();
  timed_.clear();
  endOfFrame_.clear();
  tasks_.clear();
  invokes_.clear();
}

void TaskScheduler::AddInvoke(Component& host, std::string name, std::function<void()> fn,
                              double delay, double period) {
  invokes_.push_back(InvokeEntry{host.weak_from_this(), &host, std::move(name), std::move(fn),
                                 time_.time + std::max(0.0, delay), period});
}

void TaskScheduler::CancelInvokes(Component& host, const std::string* name) {
  for (auto& e : invokes_) {
    if (e.hostPtr == &host && (!name || e.name == *name)) e.cancelled = true;
  }
}

bool TaskScheduler::HasInvokes(const Component& host, const std::string* name) const {
  return std::any_of(invokes_.begin(), invokes_.end(), [&](const InvokeEntry& e) {
    return !e.cancelled && e.hostPtr == &host && (!name || e.name == *name);
  });
}

}  // namespace engine
