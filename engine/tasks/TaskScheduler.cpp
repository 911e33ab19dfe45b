#include "engine/tasks/TaskScheduler.h"

#include <algorithm>
#include <cassert>
#include <exception>
#include <limits>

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

TaskScheduler::Queue* TaskScheduler::QueueOf(WaitKind wait) {
  switch (wait) {
    case WaitKind::NextFrame:
    case WaitKind::Frames:
      return &nextFrame_;
    case WaitKind::EndOfFrame:
      return &endOfFrame_;
    case WaitKind::Seconds:
    case WaitKind::Realtime:
    case WaitKind::Operation:
      return &timed_;
    default:
      return nullptr;  // a task wait is resumed by the task it waits on
  }
}

void TaskScheduler::Enqueue(FrameTask::Handle h) {
  auto& p = h.promise();
  Queue* q = QueueOf(p.wait);
  if (!q) return;
  const int64_t frame = time_.frameCount;
  int64_t eligible = frame + 1;
  if (p.wait == WaitKind::Frames) {
    // One slot runs per frame, so waiting n slots is waiting until n frames on.
    eligible = frame + p.state->frames;
  } else if (p.wait == WaitKind::EndOfFrame) {
    eligible = inEndOfFrame_ ? frame + 1 : frame;
  }
  const Waiting e{h, eligible};
  if (q->walking) {
    p.joined = true;
    p.at = static_cast<uint32_t>(q->joined.size());
    q->joined.emplace_back(static_cast<size_t>(q->kept - q->items.data()), e);
  } else {
    p.joined = false;
    p.at = static_cast<uint32_t>(q->items.size());
    q->items.push_back(e);
  }
}

void TaskScheduler::Place(Waiting* items, size_t at, const Waiting& e) {
  if (e.h) {
    auto& p = e.h.promise();
    p.joined = false;
    p.at = static_cast<uint32_t>(at);
  }
  items[at] = e;
}

void TaskScheduler::Unqueue(FrameTask::Handle h) {
  auto& p = h.promise();
  Queue* q = QueueOf(p.wait);
  if (!q) return;
  // The entry is where the frame says; it stays as a stopped entry (never due, no frame) that
  // the walks skip and Compact drops.
  constexpr Waiting gone{{}, std::numeric_limits<int64_t>::max()};
  Waiting& e = p.joined ? q->joined[p.at].second : q->items[p.at];
  assert(e.h == h);
  e = gone;
}

void TaskScheduler::Resume(FrameTask::Handle h) {
  auto& p = h.promise();
  if (p.running || h.done()) return;
  p.wait = WaitKind::None;
  if (p.state->op) p.state->op.reset();
  p.running = true;
  h.resume();
  p.running = false;
  AfterStep(h);
}

void TaskScheduler::AfterStep(FrameTask::Handle h) {
  auto& p = h.promise();
  if (p.stopped) {
    DestroyFrame(*p.state);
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
  if (auto err = std::exchange(task->error, nullptr)) {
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
  // What the frame waited for and how it failed end with it.
  task.op.reset();
  task.error = nullptr;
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

void TaskScheduler::EndWalk(Queue& q) {
  q.walking = false;
  std::vector<Waiting>& items = q.items;
  const size_t kept = static_cast<size_t>(q.kept - items.data());
  if (q.joined.empty()) {
    items.resize(kept);
    return;
  }
  // Merge from the back: each joined entry goes before the kept entries from its place on.
  size_t src = kept;
  size_t dst = kept + q.joined.size();
  items.resize(dst);
  Waiting* const to = items.data();
  for (size_t j = q.joined.size(); j > 0; --j) {
    const auto& [at, e] = q.joined[j - 1];
    while (src > at) {
      --dst;
      Place(to, dst, to[--src]);
    }
    Place(to, --dst, e);
  }
  q.joined.clear();
}

template <class Due>
void TaskScheduler::Walk(Queue& q, int64_t frame, Due&& due) {
  q.walking = true;
  // Nothing is appended while walking, so entries stay put; Unqueue only clears them.
  Waiting* const begin = q.items.data();
  Waiting* const end = begin + q.items.size();
  q.kept = begin;
  for (Waiting* in = begin; in != end; ++in) {
    const Waiting e = *in;
    if (!e.h) continue;
    if (frame >= e.eligibleFrame && due(e.h.promise())) {
      Resume(e.h);  // if it waits here again, it joins behind the kept entries
    } else {
      if (q.kept != in) Place(begin, static_cast<size_t>(q.kept - begin), e);
      ++q.kept;
    }
  }
  EndWalk(q);
}

void TaskScheduler::RunNextFrame(int64_t frame) {
  Queue& q = nextFrame_;
  q.walking = true;
  Waiting* const begin = q.items.data();
  Waiting* const end = begin + q.items.size();
  Waiting* out = begin;  // entries before it stay
  for (Waiting* in = out; in != end; ++in) {
    const Waiting e = *in;
    // Not due yet, or stopped (never due): kept as it is; Compact drops stopped entries. Its
    // frame is told only when the entry moves (something before it left the queue).
    if (frame < e.eligibleFrame) {
      if (out != in && e.h) e.h.promise().at = static_cast<uint32_t>(out - begin);
      *out++ = e;
      continue;
    }
    // The common case, inline: a suspended frame waiting for this slot is neither running
    // nor waiting on an operation. Resume it; if it waits for the next frame again, it keeps
    // its entry.
    auto& p = e.h.promise();
    p.wait = WaitKind::None;
    p.running = true;
    q.kept = out;  // where whatever it queues joins
    e.h.resume();
    p.running = false;
    if (p.wait == WaitKind::NextFrame && !p.stopped) [[likely]] {
      // Its frame knows its place already unless something before it left the queue.
      if (out != in) [[unlikely]]
        p.at = static_cast<uint32_t>(out - begin);
      *out++ = {e.h, frame + 1};
    } else {
      AfterStep(e.h);
    }
  }
  q.kept = out;
  EndWalk(q);
}

void TaskScheduler::RunSlot() {
  const int64_t frame = time_.frameCount;
  RunInvokes();
  // Time and operation waits, then next-frame waits, each in the order they began. A slot run
  // from inside a task's step (a frame stepped by a task) leaves the queues being walked alone.
  if (!timed_.items.empty() && !timed_.walking) {
    Walk(timed_, frame, [this](const FrameTask::promise_type& p) {
      const TaskState& t = *p.state;
      if (p.wait == WaitKind::Seconds) return time_.time + 1e-9 >= t.until;
      if (p.wait == WaitKind::Realtime) return time_.realtime + 1e-9 >= t.until;
      return !t.op || t.op->IsDone();
    });
  }
  if (!nextFrame_.items.empty() && !nextFrame_.walking) RunNextFrame(frame);
}

void TaskScheduler::RunEndOfFrame() {
  if (endOfFrame_.items.empty() || endOfFrame_.walking) return;
  inEndOfFrame_ = true;
  Walk(endOfFrame_, time_.frameCount, [](const FrameTask::promise_type&) { return true; });
  inEndOfFrame_ = false;
}

void TaskScheduler::Compact() {
  if (finishedTasks_ == 0) return;
  for (Queue* q : {&nextFrame_, &timed_, &endOfFrame_}) {
    if (q->walking) continue;
    Waiting* const items = q->items.data();
    size_t out = 0;
    for (size_t in = 0; in < q->items.size(); ++in) {
      if (!items[in].h) continue;
      if (out != in) Place(items, out, items[in]);
      ++out;
    }
    q->items.resize(out);
  }
  std::erase_if(tasks_, [](const std::shared_ptr<TaskState>& t) { return t->done; });
  finishedTasks_ = 0;
}

void TaskScheduler::StopAll() {
  // Stop tasks before objects go, so no task resumes into a half-torn world.
  for (auto& t : std::vector(tasks_)) Stop(t);
  for (Queue* q : {&nextFrame_, &timed_, &endOfFrame_}) {
    // A walk in progress holds on to its entries; stopping cleared them all.
    if (!q->walking) q->items.clear();
    q->joined.clear();
  }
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
