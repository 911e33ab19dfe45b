/*
 * Follows HUDImage entries from Add through rest, drift and fade to retirement and reuse. An entry
 * is added in the air, updated from the curves on each frame, and moved to the unused pool once
 * its end time has passed. Because a frame is exactly 0.25 s, the tests can land on a boundary
 * such as t = 3 and tell "at the end" from "after the end". Other tests cover stacking, lower
 * limits, disabling, destroyed images and curves replaced in flight.
 */
#include <gtest/gtest.h>

#include "engine/player/Time.h"
#include "engine/ui/Image.h"
#include "widgets/HUDImage.h"
#include "widgets/tests/WidgetTestSupport.h"

namespace {

using widgets_test::WidgetTest;

class HUDImages : public WidgetTest {
 protected:
  HUDImages() {
    anchor = engine::SceneObject::Create("Anchor", true);
    hud = anchor->AddComponent<HUDImage>();
    hud->Width = 64;
    hud->Height = 32;
  }
  static engine::Vector3 Pos(const HUDImage::Entry& e) {
    return e.Image->GetTransform().LocalPosition();
  }
  std::shared_ptr<engine::SceneObject> anchor;
  std::shared_ptr<HUDImage> hud;
};

// A curve segment with flat tangents at both ends, used as the expected value of the default
// curves. Smooth(0, 40, 0.5) is 40 * (0.75 - 0.25) = 20.
float Smooth(float a, float b, float u) {
  return a + (b - a) * (3 * u * u - 2 * u * u * u);
}

TEST_F(HUDImages, DefaultCurvesRestDriftFadeAndRetire) {
  EXPECT_FALSE(hud->isVisible());
  // The last argument is the rest time. Movement therefore starts at 1 s, and the curves for drift
  // and alpha are read at t = now - 1.
  hud->Add({1, 0.5f, 0, 1}, 1.0f);  // at real time 0
  ASSERT_EQ(hud->InAir().size(), 1u);
  const auto image = hud->InAir()[0].Image;
  EXPECT_EQ(image->GetSceneObject().Name(), "0");
  EXPECT_EQ(image->GetSceneObject().GetUiTransform()->SizeDelta(), (engine::Vector2{64, 32}));
  EXPECT_EQ(image->GetTransform().LocalScale().x, 0.001f)
      << "created tiny, popped in by the scale curve";

  // Update times are the frame clock: frame n runs at (n - 1) * 0.25 s.
  struct Step {
    float now;
    float x, alpha, scale;
    bool inAir;
  } steps[] = {
      {0, 0, 1, 0.001f, true},                                       // scale curve at 0: the floor
      {0.25f, 0, 1, 1, true},                                        // popped in, still resting
      {1.0f, 0, 1, 1, true},                                         // movement starts
      {1.5f, Smooth(0, 40, 0.5f / 3), Smooth(1, 0, 0.5f), 1, true},  // drifting, half faded
      {2.5f, Smooth(0, 40, 1.5f / 3), 0, 1, true},
      {4.0f, 40, 0, 1, true},    // t = 3 = end: not yet retired
      {4.25f, 40, 0, 1, false},  // t > end: retired
  };
  int frames = 0;
  for (const auto& s : steps) {
    // RunFrames takes a difference, so the frames already run are subtracted. For 1.5 s the target
    // is frame 7, and after the five frames run for 1.0 s two more are needed.
    const int target = static_cast<int>(s.now / 0.25f) + 1;  // the frame whose update runs at s.now
    player.RunFrames(target - frames);
    frames = target;
    SCOPED_TRACE(s.now);
    EXPECT_NEAR(image->GetTransform().LocalPosition().x, s.x, 1e-3f);
    // x and y are compared with the same number because the two default offset curves are alike.
    EXPECT_NEAR(image->GetTransform().LocalPosition().y, s.x, 1e-3f);
    EXPECT_NEAR(image->color.a, s.alpha, 1e-4f);
    EXPECT_NEAR(image->GetTransform().LocalScale().x, s.scale, 1e-4f);
    EXPECT_EQ(hud->isVisible(), s.inAir);
    EXPECT_EQ(image->color.r, 1) << "colour other than alpha is kept";
    EXPECT_EQ(image->color.g, 0.5f);
  }
  EXPECT_EQ(hud->Unused().size(), 1u);
  EXPECT_TRUE(image->Enabled()) << "a retired image is neither hidden nor disabled";

  hud->Add({0, 1, 0, 1}, 0);
  EXPECT_EQ(hud->InAir()[0].Image, image) << "reused, not made anew";
  // The counter, which also supplied the name "0", stays at 1 when a pooled image is used again.
  EXPECT_EQ(hud->Counter(), 1);
  EXPECT_TRUE(hud->Unused().empty());
}

// The entry that starts moving last sits at the anchor and pushes the earlier one away by Offset.
// Halves round to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
TEST_F(HUDImages, StacksTheLastMoverNearestWithBankersRounding) {
  struct Case {
    engine::Vector2 offset;
    engine::Vector3 nearest, further;
  } cases[] = {
      {{2.5f, 3.5f}, {0, 0, 0}, {2, 4, 0}},     // N(2.5) = 2, N(3.5) = 4
      {{-2.5f, 10.5f}, {0, 0, 0}, {0, 10, 0}},  // N(-2.5) = -2, but never below the anchor
  };
  for (const auto& c : cases) {
    hud->Offset = c.offset;
    hud->Add({1, 1, 1, 1}, 0.5f);
    hud->Add({1, 1, 1, 1}, 1.0f);
    player.RunFrames(2);  // both popped in (scale 1), both resting
    ASSERT_EQ(hud->InAir().size(), 2u);
    EXPECT_EQ(hud->InAir()[1].Stay, 1.0f) << "sorted by movement start";
    EXPECT_EQ(Pos(hud->InAir()[1]), c.nearest);
    EXPECT_EQ(Pos(hud->InAir()[0]), c.further);
    // The longer entry rests 1 s and moves for 3 s; with the two frames above, these make 5.5 s
    // and leave nothing for the next case.
    player.RunFrames(20);  // retire both
    EXPECT_FALSE(hud->isVisible());
  }
}

TEST_F(HUDImages, ScaleFloorNegativeOffsetsAndDisabling) {
  // The curves deliberately return values below the limits: scale -5 is raised to 0.001 and offset
  // -30 to 0.
  hud->ScaleCurve = engine::AnimationCurve({{0, -5, 0, 0}});
  hud->XOffsetCurve = engine::AnimationCurve({{0, -30, 0, 0}, {3, -30, 0, 0}});
  hud->AlphaCurve = engine::AnimationCurve({{0, 0.7f, 0, 0}, {1, 0.4f, 0, 0}});
  hud->Add({1, 1, 1, 1}, 0);
  player.RunFrames(2);
  const auto image = hud->InAir()[0].Image;
  EXPECT_EQ(image->GetTransform().LocalScale().x, 0.001f) << "never 0";
  EXPECT_EQ(image->GetTransform().LocalPosition().x, 0) << "never below the anchor";

  hud->SetEnabled(false);
  EXPECT_FALSE(image->Enabled());
  hud->Add({1, 1, 1, 1}, 0);
  EXPECT_EQ(hud->InAir().size(), 1u) << "Add is ignored while disabled";
  EXPECT_TRUE(hud->isVisible()) << "hidden entries still count";
  hud->SetEnabled(true);
  player.RunFrames(1);
  // Enabling alone does not show the image again; the update that follows switches it on.
  EXPECT_TRUE(image->Enabled()) << "back at the next update";

  player.RunFrames(20);
  EXPECT_FALSE(hud->isVisible());
  EXPECT_NEAR(image->color.a, 0.4f, 1e-6f) << "a retired image keeps its last alpha";
}

TEST_F(HUDImages, EntriesWhoseImageWasDestroyedAreDropped) {
  // Five seconds of rest keep both entries from retiring by time, so an entry can only vanish
  // because its image was destroyed.
  hud->Add({1, 1, 1, 1}, 5);
  hud->Add({1, 1, 1, 1}, 5);
  player.RunFrames(1);
  hud->InAir()[0].Image->GetSceneObject().Destroy();
  // Destroy waits for the end of a frame. The first frame still updates a living image, and the
  // second finds it gone and drops the entry.
  player.RunFrames(2);
  EXPECT_EQ(hud->InAir().size(), 1u) << "dropped at the next update while enabled";
  hud->InAir()[0].Image->GetSceneObject().Destroy();
  player.RunFrames(1);  // destroyed at the end of this frame; the update ran before
  hud->SetEnabled(false);
  EXPECT_FALSE(hud->isVisible()) << "dropped on disable";
  EXPECT_TRUE(hud->Unused().empty()) << "dropped, not pooled";
}

// The end time is fixed at an entry's first update, while values are read from whichever curve is
// set now. x and alpha switch to the new curves at once, and y keeps following the default one.
TEST_F(HUDImages, ReplacedCurvesChangeValuesButNotTheEndTime) {
  hud->Add({1, 1, 1, 1}, 0);
  player.RunFrames(1);  // now 0: keys captured, end time 3
  const auto image = hud->InAir()[0].Image;
  hud->XOffsetCurve = engine::AnimationCurve({{0, 7, 0, 0}, {10, 7, 0, 0}});
  hud->AlphaCurve = engine::AnimationCurve({{0, 0.6f, 0, 0}, {10, 0.6f, 0, 0}});
  player.RunFrames(1);  // now 0.25
  EXPECT_EQ(hud->InAir()[0].XOffset, 7) << "the new curve's value";
  EXPECT_EQ(Pos(hud->InAir()[0]).x, 7);
  EXPECT_NEAR(Pos(hud->InAir()[0]).y, Smooth(0, 40, 0.25f / 3), 1e-4f) << "the kept curve's";
  EXPECT_NEAR(image->color.a, 0.6f, 1e-6f);

  // This is the 13th frame, at 12 * 0.25 = 3 s. Retirement needs a time strictly beyond the end.
  player.RunFrames(11);  // now 3 = the captured end time: still in the air
  ASSERT_TRUE(hud->isVisible());
  EXPECT_EQ(Pos(hud->InAir()[0]), (engine::Vector3{7, 40, 0}));
  EXPECT_NEAR(image->color.a, 0.6f, 1e-6f);
  player.RunFrames(1);  // now 3.25
  EXPECT_FALSE(hud->isVisible()) << "retired by the end time taken at the first update, not 10";
  EXPECT_EQ(hud->Unused().size(), 1u);
}

}  // namespace
