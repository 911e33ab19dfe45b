/*
 * Each timed or operation awaiter here only records its wait: the kind in the promise, any details
 * in the TaskState. The scheduler reads them once the step has returned and queues the frame then.
 * A wait on another task enters no queue; the waiter joins that task's list and resumes when it
 * ends.
 */
#include "engine/tasks/FrameTask.h"

#include <algorithm>

#include "engine/player/Player.h"
#include "engine/scene/World.h"
#include "engine/tasks/TaskScheduler.h"

namespace engine {

FrameTask& FrameTask::operator=(FrameTask&& o) noexcept {
  if (this != &o) {
    if (h_) h_.destroy();
    h_ = std::exchange(o.h_, {});
  }
  return *this;
}

// A task that was never started owns its frame.
FrameTask::~FrameTask() {
  if (h_) h_.destroy();
}

bool TaskHandle::IsDone() const {
  return !state_ || state_->done;
}

void TaskHandle::Stop() {
  if (state_ && state_->scheduler) state_->scheduler->Stop(state_);
}

namespace {
using Promise = FrameTask::promise_type;
Promise& StateOf(FrameTask::Handle h) {
  return h.promise();
}
}  // namespace

void Frames::await_suspend(FrameTask::Handle h) const noexcept {
  Promise& s = StateOf(h);
  s.wait = n > 1 ? WaitKind::Frames : WaitKind::NextFrame;
  // Awaiting 3 in frame 10 makes the task eligible in frame 13; NextFrame waits ignore this count.
  s.state->frames = n;
}

void EndOfFrame::await_suspend(FrameTask::Handle h) const noexcept {
  StateOf(h).wait = WaitKind::EndOfFrame;
}

void Seconds::await_suspend(FrameTask::Handle h) const noexcept {
  Promise& s = StateOf(h);
  s.wait = WaitKind::Seconds;
  // At game time 12.0, a wait of 0.5 ends in the first eligible slot whose time reaches 12.5.
  s.state->until = s.state->scheduler->Time().time + seconds;
}

void SecondsRealtime::await_suspend(FrameTask::Handle h) const noexcept {
  Promise& s = StateOf(h);
  s.wait = WaitKind::Realtime;
  Player* p = Player::Current();
  s.state->until = (p ? p->GetClock().Now() : s.state->scheduler->Time().realtime) + seconds;
}

namespace detail {

void WaitOperation(FrameTask::Handle h, std::shared_ptr<AsyncOperation> op) noexcept {
  Promise& s = StateOf(h);
  // A null operation still suspends, for one frame.
  s.wait = op ? WaitKind::Operation : WaitKind::NextFrame;
  s.state->op = std::move(op);
}

bool WaitTask(FrameTask::Handle h, const std::shared_ptr<TaskState>& other) noexcept {
  if (!other || other->done) return false;
  Promise& s = StateOf(h);
  s.wait = WaitKind::Task;
  // Held weakly, so a waiter stopped earlier is skipped.
  other->waiters.push_back(s.state->weak_from_this());
  return true;
}

}  // namespace detail

bool TaskAwaiter::await_ready() const noexcept {
  return !other || other->done;
}

bool FrameTask::NestedAwaiter::await_suspend(Handle parent) {
  Promise& ps = StateOf(parent);
  // The child's first step runs inside this call and may stop the parent, whose running frame Stop
  // leaves intact.
  child = ps.state->scheduler->StartNested(*ps.state, std::move(task));
  if (!child || child->done) return false;  // it ran to its end at once: go on
  if (ps.stopped) return true;              // stopped meanwhile: its resumer destroys it
  // Lets Stop on the parent end the child too.
  ps.state->ownedChild = child;
  return detail::WaitTask(parent, child);
}

}  // namespace engine
