#include <charconv>

#include "engine/render/Camera.h"
#include "engine/ui/Slider.h"
#include "host/AccountSwitchManager.h"
#include "host/tests/RoadFixture.h"
#include "hotfix/SwitchAccUIBehavior.h"
#include "lua/Looper.h"
#include "lua/State.h"

namespace road {
namespace {

// Frames of the log lines that begin with `prefix` and end in a frame number.
std::vector<int64_t> FramesOf(const engine::LogCapture& log, const std::string& prefix) {
  std::vector<int64_t> frames;
  for (const auto& l : log.Lines()) {
    if (l.message.rfind(prefix, 0) != 0) continue;
    const size_t at = l.message.find(" frame ") != std::string::npos
                          ? l.message.find(" frame ") + 7
                          : prefix.size();
    int64_t f = 0;
    std::from_chars(l.message.data() + at, l.message.data() + l.message.size(), f);
    frames.push_back(f);
  }
  return frames;
}

TEST_F(RoadTest, AnAccountSwitchRestartsTheScriptsFromTheInstalledContent) {
  Pack();
  Serve();
  Start();
  ASSERT_TRUE(RunUntil([&] { return Started(); }));
  player_->RunFrames(3);
  player_->SetFocus(false);
  EXPECT_TRUE(log_->Contains("road: focus false"));
  ASSERT_TRUE(engine::SceneObject::Find("UIRoot"));
  const size_t requests = BundleRequests();

  auto screen = engine::SceneObject::Find("SwitchAccCanvas")->GetComponent<SwitchAccUIBehavior>();
  ASSERT_TRUE(screen);
  EXPECT_FALSE(screen->cameraObj->ActiveSelf());
  auto root = Provider::ScriptRoot();
  ASSERT_TRUE(root && root->GetComponent<lua::Looper>());
  auto oldLooper = root->GetComponent<lua::Looper>();

  log_->Clear();
  const int64_t switchFrame = engine::Time::frameCount();
  const double switchTime = engine::Time::time();
  // The scripts ask for it, through the exported class.
  HotFixManager::LuaState()->DoString(
      "Engine.SceneObject.Find('ScriptRoot'):GetComponent('AccountSwitchManager'):SwitchAccount()");
  EXPECT_TRUE(screen->cameraObj->ActiveSelf());
  EXPECT_EQ(screen->sliderProgress->value, 0);
  EXPECT_FALSE(engine::SceneObject::Find("UIRoot")) << "renamed, deactivated and destroyed";

  // A second switch while the first one runs is refused.
  engine::SceneObject::Find("ScriptRoot")->GetComponent<AccountSwitchManager>()->SwitchAccount();
  EXPECT_TRUE(log_->Contains(engine::LogType::Warning, "already in progress"));

  int64_t disposalFrame = 0;
  double disposalTime = 0;
  bool focusSent = false;
  ASSERT_TRUE(RunUntil([&] {
    if (!disposalFrame && screen->sliderProgress->value > 0.05f) {
      disposalFrame = engine::Time::frameCount();
      disposalTime = engine::Time::time();
    }
    if (disposalFrame && !focusSent) {
      player_->SetFocus(true);  // falls between the disposal and the new Init
      player_->SetPause(true);
      player_->SetPause(false);
      focusSent = true;
    }
    return Started();
  }));
  const auto starts = FramesOf(*log_, "road: start");
  ASSERT_EQ(starts.size(), 1u) << "the new state's _G.Start, once";
  EXPECT_EQ(starts[0], disposalFrame + 7);
  EXPECT_GE(disposalTime - switchTime, 1.0 - 1e-9);
  EXPECT_LT(disposalTime - switchTime, 1.0 + 1.0 / 30 + 1e-9);
  EXPECT_GT(disposalFrame, switchFrame + 25);
  // Until the disposal (which comes after the frame's updates) the old scripts still had their
  // frames; from it until the new Init nothing reached either state. The new Init comes after
  // the updates of the frame before the new "_G.Start".
  for (int64_t f : FramesOf(*log_, "road: update ")) {
    EXPECT_TRUE(f <= disposalFrame || f >= starts[0])
        << "an update reached a script at frame " << f << " (disposal " << disposalFrame
        << ", start " << starts[0] << ")";
  }
  EXPECT_FALSE(log_->Contains("road: focus"));
  EXPECT_FALSE(FramesOf(*log_, "road: update ").empty());

  EXPECT_FALSE(screen->cameraObj->ActiveSelf()) << "hidden once the scripts started";
  EXPECT_EQ(screen->sliderProgress->value, 1);
  auto newLooper = root->GetComponent<lua::Looper>();
  ASSERT_TRUE(newLooper);
  EXPECT_NE(newLooper, oldLooper);
  EXPECT_TRUE(newLooper->HasState());
  EXPECT_TRUE(engine::SceneObject::Find("UIRoot")) << "the new scripts made their own";
  EXPECT_EQ(BundleRequests(), requests) << "the content is not fetched again";
  EXPECT_FALSE(HotFixManager::LuaState()->GetFunction("Engine.Task.Start", false))
      << "the restart registers no script-side frame-task functions";

  player_->RunFrames(2);
  EXPECT_GE(FramesOf(*log_, "road: update ").size(), 2u);
}

}  // namespace
}  // namespace road
