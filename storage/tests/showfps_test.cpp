#include <gtest/gtest.h>

#include "engine/core/GameContext.h"
#include "engine/gui/Gui.h"
#include "engine/io/Application.h"
#include "engine/player/Player.h"
#include "engine/scene/SceneObject.h"
#include "storage/ShowFPS.h"

namespace storage {
namespace {

std::string ShownLabel() {
  for (const auto& r : engine::Gui::FrameRecords()) {
    if (r.element == engine::GuiElement::Label) return r.text;
  }
  return "(none)";
}

// On the virtual clock frame k starts at (k - 1) x the frame period, so the first interval
// closes in the first frame that starts after it: 32 frames over 31 periods.
TEST(ShowFPS, CountsFramesOverEachIntervalOfRealTime) {
  struct Case {
    int frameRate;
    float interval;
    int firstUpdate;  // the frame whose Update closes the first interval
    const char* first;
    int secondUpdate;
    const char* second;
  };
  const Case cases[] = {
      // Intervals a little off the frame boundaries, so the sums of periods cannot tip them.
      {60, 0.51f, 32, "FPS:61.94", 63, "FPS:60.00"},
      {30, 1.01f, 32, "FPS:30.97", 63, "FPS:30.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frameRate);
    engine::GameContext game;
    engine::Application::SetTargetFrameRate(c.frameRate);
    engine::Player player;
    auto fps = engine::SceneObject::Create("FPS")->AddComponent<ShowFPS>();
    EXPECT_EQ(fps->_updateInterval, 0.5f);
    fps->_updateInterval = c.interval;
    player.RunFrames(1);
    EXPECT_EQ(ShownLabel(), "FPS:0.00");
    EXPECT_EQ(fps->LabelRect(), (engine::Rect{0, 300, 200, 200}));
    player.RunFrames(c.firstUpdate - 2);
    EXPECT_EQ(ShownLabel(), "FPS:0.00") << "not yet past the first interval";
    EXPECT_EQ(fps->Frames(), c.firstUpdate - 1);
    player.RunFrames(1);
    EXPECT_EQ(ShownLabel(), c.first);
    EXPECT_EQ(fps->Frames(), 0);
    player.RunFrames(c.secondUpdate - c.firstUpdate);
    EXPECT_EQ(ShownLabel(), c.second);
  }
}

// A frame that takes long (a hitch) shows in the next rate.
TEST(ShowFPS, AHitchLowersTheRate) {
  engine::Application::SetTargetFrameRate(60);
  engine::Player player;
  auto fps = engine::SceneObject::Create("FPS")->AddComponent<ShowFPS>();
  player.RunFrames(1);              // starts at 0 s
  player.Virtual()->Advance(0.75);  // frame 2 starts at 1/60 + 0.75 s
  player.RunFrames(1);
  EXPECT_EQ(fps->Frames(), 0);
  EXPECT_FLOAT_EQ(fps->Fps(), static_cast<float>(2 / (1.0 / 60 + 0.75)));
  EXPECT_EQ(ShownLabel(), "FPS:2.61");
}

}  // namespace
}  // namespace storage
