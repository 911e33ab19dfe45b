// The frame-task scheduler of one world: it owns every started task's shared state, the wait
// queues of suspended coroutine frames and the timed calls (Invoke, InvokeRepeating), and runs
// them in the two slots of the frame the player loop gives it: RunSlot after Update (invokes,
// then time and operation waits, then next-frame waits) and RunEndOfFrame after the GUI pass.
//
// It lives apart from the world's behaviour list because the two share nothing but the
// frame's time: the world hands it its TimeState and calls its slots, components start and
// stop their tasks through it, and the awaitables reach it through their task's state.
//
// The task slot is the hottest loop of a game with many tasks, so it is built like the plain
// loop it competes with. A queue entry holds the frame's handle and the first frame that may
// resume it, so that a task not yet due costs no visit to its frame. A queue is walked in
// place: a task that waits again for the same slot keeps its entry (written back, compacted,
// where the walk has reached), and nothing is appended to a queue being walked. What joins it
// meanwhile (a task started by a running one, a task that waits for a few frames) is set
// aside with the place it joined at and merged in after the walk, so every queue stays in the
// order its waits began and no task runs twice in one slot. Each frame knows where its entry
// is (whoever moves an entry tells its frame), so stopping a task clears its entry without a
// search, however many tasks stop in one frame. The frames themselves come from
// the scheduler's frame pool (detail/FramePool.h), side by side in start order.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/tasks/FrameTask.h"

namespace engine {

class Component;
class Object;
struct TimeState;

class TaskScheduler {
 public:
  explicit TaskScheduler(const TimeState& time);
  ~TaskScheduler();
  TaskScheduler(const TaskScheduler&) = delete;
  TaskScheduler& operator=(const TaskScheduler&) = delete;

  const TimeState& Time() const { return time_; }
  // Where the frames of tasks made while this world is current live.
  detail::FramePool& Frames() { return frames_; }

  // Starts `task` on `host` and runs its first step inside this call.
  TaskHandle Start(Component& host, FrameTask task);
  // `co_await Child()` inside `parent`: the child runs on the parent's host; null when that
  // host is gone.
  std::shared_ptr<TaskState> StartNested(TaskState& parent, FrameTask task);
  // Ends a task and its nested child, destroying their frames, and resumes its waiters.
  void Stop(const std::shared_ptr<TaskState>& task);
  bool InEndOfFrameSlot() const { return inEndOfFrame_; }

  // The two slots of the frame.
  void RunSlot();
  void RunEndOfFrame();
  // Drops finished tasks from the queues (once per frame, after destruction).
  void Compact();
  // Stops every task and drops every invoke (the world's end).
  void StopAll();

  void AddInvoke(Component& host, std::string name, std::function<void()> fn, double delay,
                 double period);
  void CancelInvokes(Component& host, const std::string* name);
  bool HasInvokes(const Component& host, const std::string* name) const;

 private:
  struct InvokeEntry {
    std::weak_ptr<Object> host;
    Component* hostPtr;
    std::string name;
    std::function<void()> fn;
    double next;
    double period;
    bool cancelled = false;
  };
  struct Waiting {
    FrameTask::Handle h;    // null once stopped
    int64_t eligibleFrame;  // the first frame whose slot may resume it (never, once stopped)
  };
  struct Queue {
    std::vector<Waiting> items;
    // While the queue is walked: entries that joined it, each with the place it joined at.
    std::vector<std::pair<size_t, Waiting>> joined;
    Waiting* kept = nullptr;  // while walked: the entries before it stay
    bool walking = false;
  };
  void Resume(FrameTask::Handle h);
  // Queues a suspended task for the slot its wait belongs to.
  void Enqueue(FrameTask::Handle h);
  // Takes a stopped task's entry out of its queue, in constant time: the frame knows its place.
  void Unqueue(FrameTask::Handle h);
  // Writes `e` at `at` and tells its frame (a stopped entry has none) where it now is.
  static void Place(Waiting* items, size_t at, const Waiting& e);
  Queue* QueueOf(WaitKind wait);
  void AfterStep(FrameTask::Handle h);
  void Complete(TaskState* task);
  void ResumeWaiters(TaskState& task);
  void DestroyFrame(TaskState& task);
  void RunInvokes();
  void RunNextFrame(int64_t frame);
  // Walks a queue whose entries `due` says when to resume (timed waits, end of frame).
  template <class Due>
  void Walk(Queue& q, int64_t frame, Due&& due);
  static void EndWalk(Queue& q);

  const TimeState& time_;
  // Declared before the state that refers to frames, so it ends after it.
  detail::FramePool frames_;
  // tasks_ keeps every task's shared state; the wait queues hold the suspended frames
  // themselves. A frame leaves its queue before it is destroyed (Unqueue).
  std::vector<std::shared_ptr<TaskState>> tasks_;
  Queue nextFrame_;
  Queue timed_;
  Queue endOfFrame_;
  size_t finishedTasks_ = 0;
  std::vector<InvokeEntry> invokes_;
  bool inEndOfFrame_ = false;
};

}  // namespace engine
