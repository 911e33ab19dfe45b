// The frame-task scheduler of one world: it owns every started task's shared state, the wait
// queues of suspended coroutine frames and the timed calls (Invoke, InvokeRepeating), and runs
// them in the two slots of the frame the player loop gives it: RunSlot after Update (invokes,
// then time and operation waits, then next-frame waits) and RunEndOfFrame after the GUI pass.
//
// It lives apart from the world's behaviour list because the two share nothing but the
// frame's time: the world hands it its TimeState and calls its slots, components start and
// stop their tasks through it, and the awaitables reach it through their frame's promise.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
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
  void Resume(FrameTask::Handle h);
  // Queues a suspended task for the slot its wait belongs to.
  void Enqueue(FrameTask::Handle h);
  void Unqueue(FrameTask::Handle h);
  void AfterStep(FrameTask::Handle h);
  void Complete(TaskState* task);
  void ResumeWaiters(TaskState& task);
  void DestroyFrame(TaskState& task);
  void RunInvokes();

  const TimeState& time_;
  // tasks_ keeps every task's shared state; the wait queues hold the suspended frames
  // themselves. A frame leaves its queue before it is destroyed (Unqueue).
  std::vector<std::shared_ptr<TaskState>> tasks_;
  std::vector<FrameTask::Handle> nextFrame_;
  std::vector<FrameTask::Handle> timed_;
  std::vector<FrameTask::Handle> endOfFrame_;
  std::vector<FrameTask::Handle> scratch_;
  size_t finishedTasks_ = 0;
  std::vector<InvokeEntry> invokes_;
  bool inEndOfFrame_ = false;
};

}  // namespace engine
