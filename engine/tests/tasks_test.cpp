#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/io/Application.h"
#include "engine/player/Player.h"
#include "engine/player/Time.h"
#include "engine/scene/Component.h"
#include "engine/scene/SceneObject.h"
#include "engine/tasks/FrameTask.h"

namespace engine {
namespace {

using Journal = std::vector<std::string>;

class Host : public Component {
  KEEL_OBJECT(Host, Component)
};

// Something that finishes when the test says so.
struct Gate : AsyncOperation {
  bool open = false;
  bool IsDone() const override { return open; }
};

// Counts its own destruction, to see that stopped tasks release their locals.
struct Sentinel {
  int* count;
  explicit Sentinel(int* c) : count(c) {}
  ~Sentinel() { ++*count; }
};

class Tasks : public ::testing::Test {
 protected:
  void SetUp() override {
    Application::SetTargetFrameRate(4);  // 0.25 s frames: exact sums
    obj = SceneObject::Create("Main");
    host = obj->AddComponent<Host>();
  }
  int64_t Frame() { return Time::frameCount(); }
  Journal j;
  Player player;
  std::shared_ptr<SceneObject> obj;
  std::shared_ptr<Host> host;
};

FrameTask Steps(Journal& j, int n) {
  for (int i = 0; i < n; ++i) {
    j.push_back("step" + std::to_string(i) + "@" + std::to_string(Time::frameCount()));
    co_await NextFrame();
  }
  j.push_back("end@" + std::to_string(Time::frameCount()));
}

TEST_F(Tasks, FirstStepRunsInsideStartThenOneStepPerFrame) {
  player.RunFrames(1);
  auto t = host->StartTask(Steps(j, 3));
  EXPECT_EQ(j, (Journal{"step0@1"}));
  EXPECT_TRUE(t.IsRunning());
  player.RunFrames(3);
  EXPECT_EQ(j, (Journal{"step0@1", "step1@2", "step2@3", "end@4"}));
  EXPECT_TRUE(t.IsDone());
}

TEST_F(Tasks, WaitsOnSecondsFramesEndOfFrameAndOperations) {
  auto gate = std::make_shared<Gate>();
  host->StartTask([](Journal& j, std::shared_ptr<Gate> g) -> FrameTask {
    co_await Seconds(1.0);
    j.push_back("seconds@" + std::to_string(Time::frameCount()));
    co_await Frames{3};
    j.push_back("frames@" + std::to_string(Time::frameCount()));
    co_await EndOfFrame();
    j.push_back("eof@" + std::to_string(Time::frameCount()));
    co_await EndOfFrame();
    j.push_back("eof2@" + std::to_string(Time::frameCount()));
    co_await g;
    j.push_back("gate@" + std::to_string(Time::frameCount()));
  }(j, gate));
  player.RunFrames(1);  // frame 1 at t = 0: waits until t >= 1.0, frame 5
  player.RunFrames(4);
  EXPECT_EQ(j, (Journal{"seconds@5"}));
  player.RunFrames(3);
  // Frames{3} from frame 5 resumes in frame 8, EndOfFrame in the same frame, the next one a
  // frame later.
  EXPECT_EQ(j, (Journal{"seconds@5", "frames@8", "eof@8"}));
  player.RunFrames(3);
  EXPECT_EQ(j.back(), "eof2@9");
  gate->open = true;
  player.RunFrames(1);
  EXPECT_EQ(j.back(), "gate@12");
}

TEST_F(Tasks, NestedTasksAndWaitingOnAStartedTask) {
  auto child = [](Journal& j) -> FrameTask {
    j.push_back("child.begin@" + std::to_string(Time::frameCount()));
    co_await NextFrame();
    co_await NextFrame();
    j.push_back("child.end@" + std::to_string(Time::frameCount()));
  };
  auto instant = [](Journal& j) -> FrameTask {
    j.push_back("instant");
    co_return;
  };
  player.RunFrames(1);
  auto parent = host->StartTask([](Journal& j, auto child, auto instant) -> FrameTask {
    co_await instant(j);  // ends at once: no frame is lost
    j.push_back("after.instant@" + std::to_string(Time::frameCount()));
    co_await child(j);
    j.push_back("parent.after@" + std::to_string(Time::frameCount()));
  }(j, child, instant));
  EXPECT_EQ(j, (Journal{"instant", "after.instant@1", "child.begin@1"}));
  auto other = SceneObject::Create("Other")->AddComponent<Host>();
  other->StartTask([](Journal& j, TaskHandle h) -> FrameTask {
    co_await h;
    j.push_back("waiter@" + std::to_string(Time::frameCount()));
  }(j, parent));
  player.RunFrames(2);
  EXPECT_EQ(j, (Journal{"instant", "after.instant@1", "child.begin@1", "child.end@3",
                        "parent.after@3", "waiter@3"}));
}

TEST_F(Tasks, TasksDieWithTheirHostAndReleaseTheirLocals) {
  int released = 0;
  auto forever = [](int* released, int* steps) -> FrameTask {
    Sentinel s(released);
    for (;;) {
      ++*steps;
      co_await NextFrame();
    }
  };
  int steps = 0;
  auto t1 = host->StartTask(forever(&released, &steps));
  player.RunFrames(2);
  EXPECT_EQ(steps, 3);
  obj->Destroy();
  player.RunFrames(1);  // the task still steps in the frame of the Destroy call
  EXPECT_EQ(steps, 4);
  EXPECT_EQ(released, 1);
  EXPECT_TRUE(t1.IsDone());
  player.RunFrames(2);
  EXPECT_EQ(steps, 4);

  // Deactivating the host's object stops its tasks too, and an inactive host refuses new ones.
  auto o2 = SceneObject::Create("B");
  auto h2 = o2->AddComponent<Host>();
  auto t2 = h2->StartTask(forever(&released, &steps));
  o2->SetActive(false);
  EXPECT_TRUE(t2.IsDone());
  EXPECT_EQ(released, 2);
  LogCapture log;
  auto token = std::make_shared<int>(0);
  EXPECT_FALSE(
      h2->StartTask([](std::shared_ptr<int>) -> FrameTask { co_return; }(token)).IsValid());
  EXPECT_TRUE(log.Contains(LogType::Error, "inactive"));
  EXPECT_EQ(token.use_count(), 1) << "a refused task's frame, with its arguments, is freed";
}

TEST_F(Tasks, StopAllTasksAndAnExceptionEndOnlyTheirTask) {
  LogCapture log;
  int steps = 0;
  auto counting = [](int* steps) -> FrameTask {
    for (;;) {
      ++*steps;
      co_await NextFrame();
    }
  };
  auto failing = []() -> FrameTask {
    co_await NextFrame();
    throw std::runtime_error("task failed here");
  };
  auto a = host->StartTask(counting(&steps));
  auto f = host->StartTask(failing());
  player.RunFrames(1);
  EXPECT_TRUE(f.IsDone());
  EXPECT_TRUE(log.Contains(LogType::Exception, "task failed here"));
  EXPECT_TRUE(a.IsRunning());
  host->StopAllTasks();
  EXPECT_TRUE(a.IsDone());
  const int before = steps;
  player.RunFrames(2);
  EXPECT_EQ(steps, before);
}

TEST_F(Tasks, ATaskThatDestroysItsHostImmediatelyEndsCleanly) {
  int released = 0;
  host->StartTask([](std::shared_ptr<SceneObject> o, int* released) -> FrameTask {
    Sentinel s(released);
    co_await NextFrame();
    o->DestroyImmediate();
    co_await NextFrame();
    ADD_FAILURE() << "resumed after its host was destroyed";
  }(obj, &released));
  player.RunFrames(3);
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(Alive(host));
}

TEST_F(Tasks, InvokeRepeatingAndCancel) {
  int calls = 0;
  host->InvokeRepeating(
      "tick", [&] { ++calls; }, 0.5, 0.25);
  EXPECT_TRUE(host->IsInvoking("tick"));
  player.RunFrames(3);  // t = 0, 0.25, 0.5
  EXPECT_EQ(calls, 1);
  player.RunFrames(2);  // 0.75, 1.0
  EXPECT_EQ(calls, 3);
  host->CancelInvoke("tick");
  EXPECT_FALSE(host->IsInvoking());
  player.RunFrames(2);
  EXPECT_EQ(calls, 3);
  int once = 0;
  host->Invoke(
      "once", [&] { ++once; }, 0.25);
  player.RunFrames(4);
  EXPECT_EQ(once, 1);
}

// A task that notes each step as "name@frame" and runs `at(frame)` before it waits again.
template <class At>
FrameTask Noting(Journal& j, std::string name, At at) {
  for (;;) {
    const int64_t f = Time::frameCount();
    j.push_back(name + "@" + std::to_string(f));
    if (co_await at(f)) co_return;
  }
}

// What Noting awaits: a wait for the next frame, or for a few frames; `end` ends the task.
struct Then {
  int frames = 1;
  bool end = false;
  bool await_ready() const noexcept { return end; }
  void await_suspend(FrameTask::Handle h) const noexcept { Frames{frames}.await_suspend(h); }
  bool await_resume() const noexcept { return end; }
};

TEST_F(Tasks, TasksResumeInTheOrderTheirWaitsBegan) {
  player.RunFrames(1);
  // In frame 2, A starts A1 (whose first wait begins before A's own), B waits two frames and
  // C goes on: A1 runs before A from then on, and B keeps its place between A and C.
  host->StartTask(Noting(j, "A", [&](int64_t f) {
    if (f == 2) host->StartTask(Noting(j, "A1", [](int64_t) { return Then{}; }));
    return Then{};
  }));
  host->StartTask(Noting(j, "B", [](int64_t f) { return Then{f == 2 ? 2 : 1}; }));
  host->StartTask(Noting(j, "C", [](int64_t) { return Then{}; }));
  j.clear();
  player.RunFrames(3);
  EXPECT_EQ(j, (Journal{"A@2", "A1@2", "B@2", "C@2",     // frame 2
                        "A1@3", "A@3", "C@3",            // B waits
                        "A1@4", "A@4", "B@4", "C@4"}));  // B back in its place
}

TEST_F(Tasks, ATaskStoppedDuringTheSlotDoesNotRunAgainWhetherItRanBeforeOrNot) {
  player.RunFrames(1);
  TaskHandle before, after;
  int released = 0;
  auto counted = [&](std::string name) {
    return [](Journal& j, std::string n, int* released) -> FrameTask {
      Sentinel s(released);
      for (;;) {
        j.push_back(n + "@" + std::to_string(Time::frameCount()));
        co_await NextFrame();
      }
    }(j, std::move(name), &released);
  };
  before = host->StartTask(counted("before"));
  host->StartTask(Noting(j, "stopper", [&](int64_t f) {
    if (f == 2) {
      before.Stop();
      after.Stop();
    }
    return Then{1, f == 3};  // ends in frame 3
  }));
  after = host->StartTask(counted("after"));
  j.clear();
  player.RunFrames(3);
  EXPECT_EQ(j, (Journal{"before@2", "stopper@2", "stopper@3"}));
  EXPECT_EQ(released, 2) << "both stopped frames are gone, with their locals";
  EXPECT_TRUE(before.IsDone());
  EXPECT_TRUE(after.IsDone());
}

TEST_F(Tasks, ATaskThatStopsItselfInTheSlotEndsThere) {
  player.RunFrames(1);
  int released = 0;
  int steps = 0;
  auto t = host->StartTask([](Host* h, int* released, int* steps) -> FrameTask {
    Sentinel s(released);
    for (;;) {
      if (++*steps == 3) h->StopAllTasks();
      co_await NextFrame();
    }
  }(host.get(), &released, &steps));
  player.RunFrames(4);
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(released, 1);
  EXPECT_TRUE(t.IsDone());
}

TEST_F(Tasks, ManyTasksStartedAndEndedOverManyFramesEachRunTheirSteps) {
  // More frames than a few blocks of the frame pool hold, ending at different times, with
  // long-lived tasks among them.
  player.RunFrames(1);
  int released = 0;
  long steps = 0;
  std::vector<TaskHandle> forever;
  std::vector<int64_t> startedAt;
  auto some = [](int n, int* released, long* steps) -> FrameTask {
    Sentinel s(released);
    for (int i = 0; i < n; ++i) {
      ++*steps;
      co_await NextFrame();
    }
  };
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 100; ++i) host->StartTask(some(i % 7, &released, &steps));
    forever.push_back(host->StartTask(some(1 << 30, &released, &steps)));
    startedAt.push_back(Time::frameCount());
    player.RunFrames(3);
  }
  player.RunFrames(10);
  EXPECT_EQ(released, 20 * 100);
  long expected = 0;
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 100; ++i) expected += i % 7;  // a task of n steps takes n
    // A long-lived one: its first step at its start, then one each frame since.
    expected += 1 + (Time::frameCount() - startedAt[round]);
  }
  EXPECT_EQ(steps, expected);
  for (auto& t : forever) EXPECT_TRUE(t.IsRunning());
  host->StopAllTasks();
  EXPECT_EQ(released, 20 * 100 + 20);
}

// Many stops in one frame, from inside the slot (before and after the stopper's place, in the
// time queue and in the next-frame queue, among entries that moved because others ended or
// went to wait longer) and from outside it: every other task goes on in its place, and no
// stopped one runs again.
TEST_F(Tasks, ManyTasksStoppedInOneFrameLeaveTheOthersInOrderAndRunNoneTwice) {
  player.RunFrames(1);
  constexpr int kTimed = 60;  // wait a quarter second (one frame) each step
  constexpr int kNext = 300;  // wait for the next frame, every fifth for two frames
  constexpr int kStopper = kNext / 2;
  constexpr int kJoined = 10;  // started by the stopper: they join its queue during the walk
  int released = 0;
  auto loop = [](Journal& j, std::string name, int* released, int kind,
                 int64_t endAt = -1) -> FrameTask {
    Sentinel s(released);
    for (;;) {
      j.push_back(name + "@" + std::to_string(Time::frameCount()));
      if (Time::frameCount() == endAt) co_return;
      if (kind == 0) {
        co_await Seconds(0.25);
      } else if (kind == 2) {
        co_await Frames{2};
      } else {
        co_await NextFrame();
      }
    }
  };
  std::vector<TaskHandle> timed, next;
  const int64_t first = Frame();
  for (int i = 0; i < kTimed; ++i) {
    timed.push_back(host->StartTask(loop(j, "t" + std::to_string(i), &released, 0)));
  }
  const int64_t stopAt = first + 3;
  auto stopsInside = [](int i) { return i % 3 == 0; };
  auto stopsOutside = [](int i) { return i % 7 == 1; };
  auto ends = [](int i) { return i % 11 == 5 && i % 5 != 0; };  // its last step in the stop frame
  for (int i = 0; i < kNext; ++i) {
    if (i == kStopper) {
      host->StartTask(Noting(j, "stopper", [&](int64_t f) {
        if (f == stopAt) {
          for (int k = 0; k < kNext; ++k) {
            if (stopsInside(k)) next[k].Stop();
          }
          for (int k = 0; k < kTimed; ++k) {
            if (stopsInside(k)) timed[k].Stop();
          }
          for (int k = 0; k < kJoined; ++k) {
            host->StartTask(loop(j, "j" + std::to_string(k), &released, 1));
          }
        }
        return Then{};
      }));
    }
    next.push_back(host->StartTask(
        loop(j, "n" + std::to_string(i), &released, i % 5 == 0 ? 2 : 1, ends(i) ? stopAt : -1)));
  }
  // The model: each queue in start order, tasks started by the stopper just before it.
  auto expectedFrame = [&](int64_t f) {
    Journal e;
    const std::string at = "@" + std::to_string(f);
    auto stopped = [&](int i) { return (stopsInside(i) || stopsOutside(i)) && f > stopAt; };
    for (int i = 0; i < kTimed; ++i) {
      if (!stopped(i)) e.push_back("t" + std::to_string(i) + at);
    }
    for (int i = 0; i < kNext; ++i) {
      if (i == kStopper) {
        // In the stop frame the stopper stops those after it before they run, and its new
        // tasks take their first step inside the stopper's.
        if (f == stopAt) {
          e.push_back("stopper" + at);
          for (int k = 0; k < kJoined; ++k) e.push_back("j" + std::to_string(k) + at);
        } else {
          if (f > stopAt) {
            for (int k = 0; k < kJoined; ++k) e.push_back("j" + std::to_string(k) + at);
          }
          e.push_back("stopper" + at);
        }
      }
      const bool due = i % 5 != 0 || (f - first) % 2 == 0;
      const bool gone =
          stopped(i) || (ends(i) && f > stopAt) || (f == stopAt && stopsInside(i) && i >= kStopper);
      if (due && !gone) e.push_back("n" + std::to_string(i) + at);
    }
    return e;
  };
  j.clear();
  for (int64_t f = first + 1; f <= stopAt + 4; ++f) {
    if (f == stopAt + 1) {
      // Between frames, right after the queues were compacted behind the stops in the slot:
      // most entries have moved since their tasks last ran.
      for (int i = 0; i < kNext; ++i) {
        if (stopsOutside(i)) next[i].Stop();
      }
      for (int i = 0; i < kTimed; ++i) {
        if (stopsOutside(i)) timed[i].Stop();
      }
    }
    player.RunFrames(1);
    ASSERT_EQ(j, expectedFrame(f)) << "frame " << f;
    j.clear();
  }
  int gone = 0;
  for (int i = 0; i < kNext; ++i) {
    const bool done = stopsInside(i) || stopsOutside(i) || ends(i);
    EXPECT_EQ(next[i].IsDone(), done) << i;
    gone += done;
  }
  for (int i = 0; i < kTimed; ++i) gone += stopsInside(i) || stopsOutside(i);
  EXPECT_EQ(released, gone) << "every stopped or ended frame is gone, with its locals";
  host->StopAllTasks();
  EXPECT_EQ(released, kTimed + kNext + kJoined);
}

TEST(TaskFrames, FramesMadeOneAfterAnotherLieBackToBackAndASmallOneWithinOneLine) {
  Player player;
  constexpr size_t kAlign = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
  constexpr size_t kLine = detail::FramePool::kLineBytes;
  std::vector<std::pair<void*, size_t>> made;
  auto make = [&](size_t size) {
    made.emplace_back(detail::FramePool::Allocate(size), size);
    return static_cast<char*>(made.back().first);
  };
  // Frames of a line each: back to back, whatever the heap does meanwhile, each on its own line.
  char* a = make(kLine);
  auto elsewhere = std::make_unique<char[]>(kLine);
  char* b = make(kLine);
  EXPECT_EQ(b - a, static_cast<std::ptrdiff_t>(kLine));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % kLine, 0u);
  // Frames of odd sizes: each as aligned as operator new would be, and one that fits a line
  // never straddles two.
  for (size_t size : {1u, 24u, 40u, 48u, 56u, 64u, 72u, 100u, 24u, 8u}) {
    const auto at = reinterpret_cast<uintptr_t>(make(size));
    EXPECT_EQ(at % kAlign, 0u) << size;
    if (size <= kLine) {
      EXPECT_EQ(at / kLine, (at + size - 1) / kLine) << size;
    }
  }
  // Larger than a pool carves: from the heap, and still given back by its size.
  make(detail::FramePool::kLargestPooled + 1);
  for (auto& [frame, size] : made) detail::FramePool::Free(frame, size);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(TaskFramesDeathTest, AFrameUsedAfterItsEndIsReportedThoughItsBlockLives) {
  Player player;
  auto* kept = static_cast<volatile char*>(detail::FramePool::Allocate(48));
  void* gone = detail::FramePool::Allocate(48);
  static_cast<volatile char*>(gone)[0] = 1;
  detail::FramePool::Free(gone, 48);
  kept[0] = 1;  // a live neighbour keeps the block, so the end is told by poison alone
  EXPECT_DEATH(static_cast<volatile char*>(gone)[0] = 2, "use-after-poison");
  detail::FramePool::Free(const_cast<char*>(kept), 48);
}
#endif

TEST(TaskFrames, AnUnstartedTaskMayOutliveItsWorldOrBeMadeOnAnotherThread) {
  int released = 0;
  auto body = [](int* released) -> FrameTask {
    Sentinel s(released);
    co_await NextFrame();
  };
  FrameTask kept;
  {
    Player player;
    kept = body(&released);
    FrameTask other;
    std::thread([&] { other = ForCurrentGame([&] { return body(&released); })(); }).join();
    auto o = SceneObject::Create("Host");
    auto h = o->AddComponent<Host>();
    auto t = h->StartTask(std::move(other));
    EXPECT_TRUE(t.IsRunning());
    player.RunFrames(2);
    EXPECT_TRUE(t.IsDone());
    EXPECT_EQ(released, 1);
  }
  // The world has ended; the frame made while it lived goes now, without running.
  kept = FrameTask();
  EXPECT_EQ(released, 1) << "a task that never ran has no locals to release";
}

}  // namespace
}  // namespace engine
