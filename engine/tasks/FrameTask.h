// Frame tasks: C++20 coroutines that the player loop runs one step per frame on the main
// thread, hosted by a component and dying with it.
//
//   engine::FrameTask Fade(Image* img) {
//     for (int i = 0; i < 10; ++i) { img->alpha -= 0.1f; co_await engine::NextFrame(); }
//     co_await engine::Seconds(0.5);
//     co_await request;             // std::shared_ptr<WebRequest>, or any AsyncOperation
//     co_await Other();             // a nested task on the same host; waits until it ends
//   }
//   component.StartTask(Fade(img));  // the first step runs now, inside this call
//
// A task is lazy until started. Waits resume in fixed slots of the frame: next-frame, time and
// operation waits after Update, EndOfFrame after the GUI pass. Every wait lasts at least until
// the next slot of its kind, so no task runs twice in one slot. Stopping a task (StopTask,
// StopAllTasks, the host's destruction or deactivation) destroys its coroutine frame, running
// the destructors of its locals; a task that waits on a stopped task goes on.
#pragma once

#include <concepts>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "engine/core/AsyncOperation.h"
#include "engine/tasks/detail/FramePool.h"

namespace engine {

class Component;
class TaskScheduler;
struct TaskState;

enum class WaitKind : uint8_t {
  None,
  NextFrame,
  Frames,  // more than one frame
  EndOfFrame,
  Seconds,
  Realtime,
  Operation,
  Task
};

class FrameTask {
 public:
  // What an awaitable tells the scheduler lives in the promise, at the front of the coroutine
  // frame beside its resume point: a wait for the next frame is a single byte written there.
  // The promise stays this small so that a small task's whole frame fits one cache line; the
  // rarer waits keep their data in the task's state, and when a wait may end (its frame) is
  // the scheduler's, kept in the queue entry. Where that entry is (`at`, in the queue or in
  // what joined it during a walk) the scheduler keeps here too, so stopping a task goes
  // straight to its entry.
  struct promise_type {
    WaitKind wait = WaitKind::None;
    bool running = false;
    bool stopped = false;
    bool joined = false;  // the entry is among those that joined a queue being walked
    uint32_t at = 0;      // the entry's place while the task waits in a queue
    TaskState* state = nullptr;
    static void* operator new(std::size_t size) { return detail::FramePool::Allocate(size); }
    static void operator delete(void* frame, std::size_t size) noexcept {
      detail::FramePool::Free(frame, size);
    }
    FrameTask get_return_object() noexcept {
      return FrameTask(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept;
  };
  using Handle = std::coroutine_handle<promise_type>;

  FrameTask() = default;
  explicit FrameTask(Handle h) : h_(h) {}
  FrameTask(FrameTask&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  FrameTask& operator=(FrameTask&& o) noexcept;
  FrameTask(const FrameTask&) = delete;
  FrameTask& operator=(const FrameTask&) = delete;
  ~FrameTask();

  bool Valid() const { return static_cast<bool>(h_); }
  Handle Release() { return std::exchange(h_, {}); }

  // `co_await Child()` inside a task: runs the child on the same host and waits for its end.
  struct NestedAwaiter;
  NestedAwaiter operator co_await() &&;

 private:
  Handle h_;
};

struct FrameTask::NestedAwaiter {
  FrameTask task;
  std::shared_ptr<TaskState> child;
  bool await_ready() const noexcept { return false; }
  bool await_suspend(Handle parent);
  void await_resume() const noexcept {}
};
inline FrameTask::NestedAwaiter FrameTask::operator co_await() && {
  return NestedAwaiter{std::move(*this), nullptr};
}

// A started task. Empty when the start was refused (inactive or dead host).
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<TaskState> s) : state_(std::move(s)) {}
  bool IsValid() const { return static_cast<bool>(state_); }
  // True once the task has returned, failed or been stopped.
  bool IsDone() const;
  bool IsRunning() const { return IsValid() && !IsDone(); }
  void Stop();
  const std::shared_ptr<TaskState>& State() const { return state_; }
  bool operator==(const TaskHandle&) const = default;

 private:
  std::shared_ptr<TaskState> state_;
};

// What outlives a task's frame: whether it is done, who waits on it. Handles share it.
struct TaskState : std::enable_shared_from_this<TaskState> {
  FrameTask::Handle handle;  // null once the frame is gone
  Component* host = nullptr;
  TaskScheduler* scheduler = nullptr;
  bool done = false;
  std::shared_ptr<TaskState> ownedChild;  // a nested task started by `co_await Child()`
  std::vector<std::weak_ptr<TaskState>> waiters;
  // While its frame lives: what the current wait waits for, and how the last step failed.
  double until = 0;  // a Seconds or Realtime wait: the time it ends
  int frames = 0;    // a Frames wait: how many frame slots
  std::shared_ptr<AsyncOperation> op;
  std::exception_ptr error;
};

inline void FrameTask::promise_type::unhandled_exception() noexcept {
  state->error = std::current_exception();
}

// Suspends until the next frame's task slot.
struct NextFrame {
  bool await_ready() const noexcept { return false; }
  // Inline: the commonest wait of all, taken once per task per frame.
  void await_suspend(FrameTask::Handle h) const noexcept { h.promise().wait = WaitKind::NextFrame; }
  void await_resume() const noexcept {}
};

// Suspends for `n` frames (n <= 1 behaves as NextFrame).
struct Frames {
  int n = 1;
  bool await_ready() const noexcept { return false; }
  void await_suspend(FrameTask::Handle h) const noexcept;
  void await_resume() const noexcept {}
};

// Suspends until the end of this frame (after the GUI pass), or of the next one when awaited
// from the end-of-frame slot itself.
struct EndOfFrame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(FrameTask::Handle h) const noexcept;
  void await_resume() const noexcept {}
};

// Suspends for a span of game time (scaled by Time's time scale).
struct Seconds {
  double seconds = 0;
  explicit Seconds(double s) : seconds(s) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(FrameTask::Handle h) const noexcept;
  void await_resume() const noexcept {}
};

// Suspends for a span of real time, regardless of the time scale.
struct SecondsRealtime {
  double seconds = 0;
  explicit SecondsRealtime(double s) : seconds(s) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(FrameTask::Handle h) const noexcept;
  void await_resume() const noexcept {}
};

namespace detail {
void WaitOperation(FrameTask::Handle h, std::shared_ptr<AsyncOperation> op) noexcept;
bool WaitTask(FrameTask::Handle h, const std::shared_ptr<TaskState>& other) noexcept;
}  // namespace detail

template <class Op>
requires std::derived_from<Op, AsyncOperation>
struct OperationAwaiter {
  std::shared_ptr<Op> op;
  bool await_ready() const noexcept { return false; }
  void await_suspend(FrameTask::Handle h) const noexcept { detail::WaitOperation(h, op); }
  void await_resume() const noexcept {}
};

// `co_await request` for any std::shared_ptr to an AsyncOperation.
template <class Op>
requires std::derived_from<Op, AsyncOperation> OperationAwaiter<Op>
operator co_await(std::shared_ptr<Op> op) {
  return OperationAwaiter<Op>{std::move(op)};
}

// `co_await handle` waits for a task started elsewhere; a finished one does not suspend.
struct TaskAwaiter {
  std::shared_ptr<TaskState> other;
  bool await_ready() const noexcept;
  bool await_suspend(FrameTask::Handle h) const noexcept { return detail::WaitTask(h, other); }
  void await_resume() const noexcept {}
};
inline TaskAwaiter operator co_await(const TaskHandle& t) {
  return TaskAwaiter{t.State()};
}

}  // namespace engine
