/*
 * Drives a Player frame by frame and checks when, and in what order, component callbacks and
 * player steps run. Recorder components and step functions append names to one shared journal,
 * which a test compares after running frames; clearing it in between isolates the entries of the
 * next frames. Callbacks caused by creating, enabling or activating something are expected at
 * once, while Start and the updates need a frame.
 */
#include <gtest/gtest.h>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/io/Application.h"
#include "engine/player/Player.h"
#include "engine/player/Time.h"
#include "engine/scene/Component.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/Transform.h"
#include "engine/tests/Recorder.h"

namespace engine {
namespace {

using testing_support::AddRecorder;
using testing_support::Journal;
using testing_support::Recorder;

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    Application::SetTargetFrameRate(25);  // 0.04 s frames: exact fixed-step counts
  }
  Journal j;  // outlives the player, whose teardown still writes to it
  Player player;
};

TEST_F(Lifecycle, OneFrameRunsEachCallbackInOrder) {
  auto o = SceneObject::Create("A");
  auto r = AddRecorder(*o, j);
  EXPECT_EQ(j, (Journal{"Awake", "OnEnable"}));  // at creation, before any frame
  j.clear();
  // The journal is a parameter, not a capture: the lambda object is a temporary that dies at the
  // end of this statement, and a coroutine resumed later would read its captures through it. The
  // coroutine keeps its own copy of the reference parameter, which refers to the fixture's
  // journal.
  r->StartTask([](Journal& jr) -> FrameTask {
    co_await EndOfFrame();
    jr.push_back("EndOfFrame");
  }(j));
  // The first frame runs at time 0 and does one fixed step. Start is due only here, so the second
  // frame's journal lacks it.
  player.RunFrames(1);
  EXPECT_EQ(j, (Journal{"Start", "FixedUpdate", "Update", "LateUpdate", "OnGUI", "EndOfFrame"}));
  j.clear();
  player.RunFrames(1);  // t = 0.04: fixed steps at 0.02 and 0.04
  EXPECT_EQ(j, (Journal{"FixedUpdate", "FixedUpdate", "Update", "LateUpdate", "OnGUI"}));
  EXPECT_EQ(Time::frameCount(), 2);
  EXPECT_NEAR(Time::time(), 0.04, 1e-9);
}

TEST_F(Lifecycle, ComponentAddedDuringUpdateStartsNextFrameBeforeItsFirstUpdate) {
  struct Spawner : Component {
    Journal* j;
    bool done = false;
    void Update() override {
      // Without the flag, every Update would add one more recorder.
      if (done) return;
      done = true;
      AddRecorder(GetSceneObject(), *j, "new");
    }
  };
  auto o = SceneObject::Create("A");
  auto s = std::make_shared<Spawner>();
  s->j = &j;
  o->Attach(s);
  player.RunFrames(1);
  // Created mid-frame: Awake/OnEnable at once, no LateUpdate before it has started.
  EXPECT_EQ(j, (Journal{"new.Awake", "new.OnEnable"}));
  j.clear();
  player.RunFrames(1);
  ASSERT_FALSE(j.empty());
  EXPECT_EQ(j.front(), "new.Start");
}

TEST_F(Lifecycle, EnableDisableAndInactiveParents) {
  auto parent = SceneObject::Create("P");
  auto child = SceneObject::Create("C");
  child->GetTransform().SetParent(&parent->GetTransform());
  parent->SetActive(false);
  // The parent is switched off first; with an active parent, Awake and OnEnable would run inside
  // this call.
  auto r = AddRecorder(*child, j);
  EXPECT_TRUE(j.empty()) << "no Awake while the object is inactive in the hierarchy";
  player.RunFrames(1);
  EXPECT_TRUE(j.empty());
  parent->SetActive(true);
  EXPECT_EQ(j, (Journal{"Awake", "OnEnable"}));
  j.clear();
  r->SetEnabled(false);
  EXPECT_EQ(j, (Journal{"OnDisable"}));
  j.clear();
  player.RunFrames(1);
  EXPECT_TRUE(j.empty()) << "a disabled component neither starts nor updates";
  // Start is still owed, since the component was disabled before it had an active frame; it comes
  // right after OnEnable once a frame runs.
  r->SetEnabled(true);
  player.RunFrames(1);
  ASSERT_GE(j.size(), 3u);
  EXPECT_EQ((Journal{j[0], j[1]}), (Journal{"OnEnable", "Start"}));
  j.clear();
  parent->SetActive(false);
  EXPECT_EQ(j, (Journal{"OnDisable"}));
  EXPECT_FALSE(child->ActiveInHierarchy());
  EXPECT_TRUE(child->ActiveSelf());
}

TEST_F(Lifecycle, DestroyTakesEffectAtEndOfFrameAndLeavesDeadHandles) {
  auto o = SceneObject::Create("Doomed");
  auto child = SceneObject::Create("Kid");
  child->GetTransform().SetParent(&o->GetTransform());
  auto r = AddRecorder(*o, j, "o");
  auto rc = AddRecorder(*child, j, "kid");
  player.RunFrames(1);
  j.clear();
  struct Killer : Component {
    std::shared_ptr<SceneObject> victim;
    void Update() override {
      if (victim) victim->Destroy();
      // Letting go of the pointer keeps later frames from calling Destroy again.
      victim.reset();
    }
  };
  auto killerObj = SceneObject::Create("Killer");
  auto k = killerObj->AddComponent<Killer>();
  k->victim = o;
  player.RunFrames(1);  // Killer starts and destroys during Update
  // The test still holds these handles, so being dead is a state of the object and not a null
  // pointer. Destroying the parent also reaches the child.
  EXPECT_FALSE(Alive(o));
  EXPECT_FALSE(Alive(child));
  EXPECT_FALSE(Alive(r));
  EXPECT_EQ(SceneObject::Find("Doomed"), nullptr);
  // Still updated through the frame it was destroyed in, then disabled and destroyed.
  auto pos = [&](const std::string& s) { return std::find(j.begin(), j.end(), s) - j.begin(); };
  EXPECT_LT(pos("o.LateUpdate"), pos("o.OnDisable"));
  EXPECT_LT(pos("o.OnDisable"), pos("o.OnDestroy"));
  EXPECT_LT(pos("kid.OnDisable"), pos("o.OnDestroy"))
      << "everything is disabled before anything is destroyed";
  // pos returns j.size() for a missing entry, so any other value shows that the child was
  // destroyed along with its parent.
  EXPECT_NE(pos("kid.OnDestroy"), static_cast<long>(j.size()));
  j.clear();
  player.RunFrames(2);
  EXPECT_TRUE(j.empty()) << "a dead component is never called again";
  (void)rc;
}

TEST_F(Lifecycle, AnExceptionInOneUpdateIsLoggedAndTheFrameGoesOn) {
  LogCapture log;
  auto a = SceneObject::Create("A");
  auto b = SceneObject::Create("B");
  AddRecorder(*a, j, "a")->throwInUpdate = true;
  AddRecorder(*b, j, "b");
  player.RunFrames(1);
  // Only a's Update is cut short: b still updates in the same frame, and a still gets its
  // LateUpdate.
  EXPECT_TRUE(log.Contains(LogType::Exception, "boom in a"));
  EXPECT_NE(std::find(j.begin(), j.end(), "b.Update"), j.end());
  EXPECT_NE(std::find(j.begin(), j.end(), "a.LateUpdate"), j.end());
}

TEST_F(Lifecycle, QuitEndsTheLoopAfterTellingComponents) {
  auto o = SceneObject::Create("A");
  AddRecorder(*o, j);
  player.RunFrames(1);
  j.clear();
  Application::Quit();
  // Quit only makes a request: of the five frames asked for, one still runs, and the loop then
  // stops. RunFrames returns the number that ran.
  EXPECT_EQ(player.RunFrames(5), 1);
  EXPECT_TRUE(player.HasQuit());
  EXPECT_EQ(j.back(), "OnApplicationQuit");
}

TEST_F(Lifecycle, RunForAdvancesTheVirtualClockByFramePeriods) {
  // 1.0 s at 0.04 s a frame is 25 frames. The real-time clock includes the last frame's period: 25
  // x 0.04 = 1.0.
  EXPECT_EQ(player.RunFor(1.0), 25);
  EXPECT_NEAR(Time::realtimeSinceStartup(), 1.0, 1e-9);
  EXPECT_EQ(Time::frameCount(), 25);
}

TEST_F(Lifecycle, FindByNamePathAndTag) {
  auto canvas = SceneObject::Create("HotFixCanvas");
  auto ui = SceneObject::Create("HotFixUI");
  ui->GetTransform().SetParent(&canvas->GetTransform());
  ui->SetTag("UICamera");
  EXPECT_EQ(SceneObject::Find("HotFixUI"), ui);
  EXPECT_EQ(SceneObject::Find("HotFixCanvas/HotFixUI"), ui);
  EXPECT_EQ(SceneObject::Find("/HotFixCanvas/HotFixUI"), ui);
  EXPECT_EQ(SceneObject::Find("HotFixUI/HotFixCanvas"), nullptr);
  EXPECT_EQ(SceneObject::FindWithTag("UICamera"), ui);
  EXPECT_EQ(canvas->GetTransform().Find("HotFixUI"), &ui->GetTransform());
  ui->SetActive(false);
  EXPECT_EQ(SceneObject::Find("HotFixUI"), nullptr) << "inactive objects are not found by name";
  EXPECT_EQ(canvas->GetTransform().Find("HotFixUI"), &ui->GetTransform())
      << "but are below a transform";
  EXPECT_THROW(canvas->GetTransform().SetParent(&ui->GetTransform()), ArgumentError);
}

TEST_F(Lifecycle, PlayerStepsRunAtTheirPlaceInTheFrameInTheOrderAdded) {
  auto o = SceneObject::Create("A");
  AddRecorder(*o, j);
  player.RunFrames(1);
  // The list is not in frame order, which shows that the step kind decides the place; the order of
  // adding matters only between the two EndOfFrame entries. The first element spells out std::pair
  // so that the list's type can be deduced.
  for (auto [step, name] : {std::pair{PlayerStep::EndOfFrame, "eof1"},
                            {PlayerStep::Gui, "gui"},
                            {PlayerStep::Platform, "platform"},
                            {PlayerStep::PostRender, "postRender"},
                            {PlayerStep::EndOfFrame, "eof2"}}) {
    player.AddStep(step, [this, name = std::string(name)] { j.push_back(name); });
  }
  j.clear();
  player.RunFrames(1);
  EXPECT_EQ(j, (Journal{"platform", "FixedUpdate", "FixedUpdate", "Update", "LateUpdate",
                        "postRender", "OnGUI", "gui", "eof1", "eof2"}));
}

TEST_F(Lifecycle, PlayerStepsAddedOrRemovedWhileStepsRunTakeEffectAtOnceAndSafely) {
  // The first step adds one of its own kind (which waits for the next pass) and removes the
  // third; the second removes itself, then still uses what its function holds.
  int third = 0;
  // The functions below read both ids by reference when a frame runs, after AddStep has filled
  // them in.
  int removesItself = 0;
  const int first = player.AddStep(PlayerStep::Platform, [&] {
    j.push_back("first");
    // frameCount is already 1 during the first frame; the check keeps later frames from adding
    // more steps.
    if (Time::frameCount() == 1) {
      player.AddStep(PlayerStep::Platform, [&] { j.push_back("added"); });
      player.RemoveStep(third);
    }
  });
  removesItself = player.AddStep(PlayerStep::Platform, [&, words = std::string(40, 'x')] {
    // Removing the running step must not destroy its function yet, because the next line still
    // reads the captured string.
    player.RemoveStep(removesItself);
    j.push_back("second " + std::to_string(words.size()));
  });
  third = player.AddStep(PlayerStep::Platform, [&] { j.push_back("third"); });
  player.RunFrames(1);
  EXPECT_EQ(j, (Journal{"first", "second 40"}));
  j.clear();
  player.RunFrames(1);
  EXPECT_EQ(j, (Journal{"first", "added"}));
  j.clear();
  player.RemoveStep(first);
  player.RemoveStep(first);  // twice, or an id never given: nothing happens
  player.RemoveStep(12345);
  player.RunFrames(1);
  EXPECT_EQ(j, (Journal{"added"}));
}

}  // namespace
}  // namespace engine
