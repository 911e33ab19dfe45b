/*
 * Tests a full-screen mask with a hole through which touches reach the control below. The fixture
 * lays a mask over a button, and showing the mask for a target turns that target's place on the
 * screen into the hole. Taps then go through the engine's input, and their effect is seen in the
 * button's click count, the mask's own counter and its skip event. Layout is in canvas units while
 * taps and the hole are in pixels, so most expected numbers carry a factor of 1.5.
 */
#include <gtest/gtest.h>

#include "engine/anim/SkeletalGraphic.h"
#include "engine/render/Camera.h"
#include "engine/ui/Button.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/CanvasScaler.h"
#include "engine/ui/Image.h"
#include "widgets/UserGuidance.h"
#include "widgets/tests/WidgetTestSupport.h"

namespace {

using widgets_test::MakeRect;
using widgets_test::WidgetTest;

// A camera canvas of 720 x 1280 units on a 1080 x 1920 screen (1.5 pixels a unit), a button
// under a full-screen mask, the pointing hand and the circle effect.
class Guidance : public WidgetTest {
 protected:
  Guidance() {
    auto camObj = engine::SceneObject::Create("UICamera");
    camObj->SetTag("UICamera");
    camera = camObj->AddComponent<engine::Camera>();
    camera->orthographic = true;
    // The camera stands 10 in front of the origin and the canvas plane is 10 away from it, so the
    // canvas lies at z = 0.
    camera->GetTransform().SetPosition({0, 0, -10});
    canvasObj = engine::SceneObject::Create("Canvas", true);
    auto scaler = canvasObj->AddComponent<engine::CanvasScaler>();
    scaler->uiScaleMode = engine::ScaleMode::ScaleWithScreenSize;
    scaler->referenceResolution = {720, 1280};
    auto canvas = canvasObj->AddComponent<engine::Canvas>();
    canvas->renderMode = engine::RenderMode::ScreenSpaceCamera;
    canvas->worldCamera = camera;
    canvas->planeDistance = 10;
    // Comes after the mode, camera and distance are set, so the canvas is fitted with those values
    // before children are placed on it.
    canvas->Refit();

    // The target: 200 x 100 units; its centre 60 units left of and 40 above the screen centre.
    target = MakeRect("Target", canvasObj.get(), {200, 100}, {-60, 40});
    target->AddComponent<engine::Image>();
    targetButton = target->AddComponent<engine::Button>();
    targetButton->onClick.AddListener([this] { ++targetClicks; });

    // Made after the target under the same canvas, so it lies above it and is asked about a touch
    // first.
    auto maskObj = MakeRect("Mask", canvasObj.get(), {720, 1280});
    maskObj->AddComponent<engine::Image>();
    hand = MakeRect("Hand", maskObj.get(), {10, 10});
    // The hand keeps a depth of its own, which is why later checks compare it with the target in x
    // and y only.
    hand->GetTransform().SetLocalPosition({0, 0, -3});
    auto circle = MakeRect("Circle", maskObj.get(), {10, 10});
    circleGraphic = circle->AddComponent<engine::SkeletalGraphic>();
    circleGraphic->animations = {{"animation", 0.5f}};
    // The circle lies on the mask and would otherwise catch taps meant for it.
    circleGraphic->raycastTarget = false;
    mask = std::make_shared<UserGuidance>();
    mask->handTrans = Shared(hand->GetTransform());
    mask->circleTrans = Shared(circle->GetTransform());
    maskObj->Attach(mask);
    mask->skipEvent.AddListener([this] { ++skips; });
    // The references and the listener are in place before this first frame, in which the component
    // starts.
    player.RunFrames(1);  // Start
  }
  // shared_from_this gives a pointer to a base type, hence the cast. It shares ownership with the
  // existing owner and does not create a second one.
  static std::shared_ptr<engine::Transform> Shared(engine::Transform& t) {
    return std::static_pointer_cast<engine::Transform>(t.shared_from_this());
  }
  // Runs the frames that handle the tap, so a caller can check the counters straight afterwards.
  void Tap(engine::Vector2 p) {
    engine::Input::Tap(p);
    player.RunFrames(2);
  }
  // Centre of the target on the screen: (540 - 90, 960 + 60).
  static constexpr engine::Vector2 kInside{450, 1020};
  // Left of and below the hole, which spans 300 to 600 in x and 945 to 1095 in y.
  static constexpr engine::Vector2 kOutside{100, 100};

  std::shared_ptr<engine::Camera> camera;
  std::shared_ptr<engine::SceneObject> canvasObj, target, hand;
  std::shared_ptr<engine::Button> targetButton;
  std::shared_ptr<engine::SkeletalGraphic> circleGraphic;
  std::shared_ptr<UserGuidance> mask;
  int targetClicks = 0;
  int skips = 0;
};

TEST_F(Guidance, TheHoleFollowsTheTargetOnTheScreen) {
  mask->OnMaskRectShow(target->GetUiTransform(), true);
  // 200 x 100 units at 1080 / 720 = 1.5: 300 x 150 pixels around (450, 1020).
  const engine::Rect hole = mask->MaskRect();
  // The hole is given by its lower left corner: 450 - 150 = 300 and 1020 - 75 = 945.
  EXPECT_NEAR(hole.x, 300, 1e-2f);
  EXPECT_NEAR(hole.y, 945, 1e-2f);
  EXPECT_NEAR(hole.width, 300, 1e-4f);
  EXPECT_NEAR(hole.height, 150, 1e-4f);
  const engine::Vector3 handAt = hand->GetTransform().Position();
  const engine::Vector3 targetAt = target->GetTransform().Position();
  EXPECT_NEAR(handAt.x, targetAt.x, 1e-4f);
  EXPECT_NEAR(handAt.y, targetAt.y, 1e-4f);
  EXPECT_TRUE(hand->ActiveSelf());
  EXPECT_TRUE(mask->IsShowAnim());

  mask->OnMaskRectShow(target->GetUiTransform(), false);
  // The second argument switches the hand and the animation together, while the hole is set either
  // way.
  EXPECT_FALSE(hand->ActiveSelf());
  EXPECT_FALSE(mask->IsShowAnim());
}

TEST(GuidanceHole, IsComputedFromTheProjectionThePivotAndTheReferenceWidth) {
  // A 200 x 100 target with pivot (0.5, 0.5) whose centre projects to (540, 960), on a screen
  // 1080 wide with a reference width of 720.
  engine::Screen::SetResolution(1080, 1920);
  engine::Player player;
  auto camObj = engine::SceneObject::Create("UICamera");
  camObj->SetTag("UICamera");
  auto cam = camObj->AddComponent<engine::Camera>();
  cam->orthographic = true;
  cam->GetTransform().SetPosition({0, 0, -10});
  auto canvasObj = engine::SceneObject::Create("Canvas", true);
  auto scaler = canvasObj->AddComponent<engine::CanvasScaler>();
  scaler->referenceResolution = {720, 1280};
  canvasObj->AddComponent<engine::Canvas>();
  auto t = engine::SceneObject::Create("T", true);
  t->GetUiTransform()->SetSizeDelta({200, 100});
  t->GetTransform().SetPosition({0, 0, 0});  // the camera's centre
  auto g = engine::SceneObject::Create("G", true)->AddComponent<UserGuidance>();
  // Lets the component start before it is asked for a hole; the camera and the scaler must exist
  // by then.
  player.RunFrames(1);
  g->OnMaskRectShow(t->GetUiTransform(), false);
  // 540 - 150 = 390 and 960 - 75 = 885, with the size scaled by 1.5. The far edges are therefore
  // at 690 and 1035.
  EXPECT_EQ(g->MaskRect(), (engine::Rect{390, 885, 300, 150}));
  struct Edge {
    engine::Vector2 p;
    bool swallowed;
  } edges[] = {
      {{390, 885}, false},                             // left and bottom edges are inside the hole
      {{389.9f, 900}, true},      {{690, 900}, true},  // the right edge is outside
      {{500, 1035}, true},                             // so is the top
      {{689.9f, 1034.9f}, false},
  };
  // A result of true means that the mask takes the touch. A point is inside the hole for 390 <= x
  // < 690 and 885 <= y < 1035, so each corner test sits on an edge or 0.1 from it.
  for (const auto& e : edges)
    EXPECT_EQ(g->IsRaycastLocationValid(e.p, nullptr), e.swallowed) << e.p.x << "," << e.p.y;
}

TEST_F(Guidance, TouchesInsideTheHoleReachTheControlAndOutsideAreSwallowed) {
  Tap(kInside);
  EXPECT_EQ(targetClicks, 0) << "before any call the hole is empty: everything is swallowed";
  EXPECT_TRUE(mask->Valid());
  mask->OnMaskRectShow(target->GetUiTransform(), true);
  Tap(kInside);
  EXPECT_EQ(targetClicks, 1);
  EXPECT_FALSE(mask->Valid());
  Tap(kOutside);
  EXPECT_EQ(targetClicks, 1);
  EXPECT_TRUE(mask->Valid());
  // Closes the hole, so a tap at a place that worked before no longer reaches the button.
  mask->OnMaskAll();
  Tap(kInside);
  EXPECT_EQ(targetClicks, 1);
  mask->OnMaskRectHide();
  Tap(kInside);
  Tap(kOutside);
  // Both taps pass the mask, but the button lies under the first one only, so the count rises from
  // 1 to 2.
  EXPECT_EQ(targetClicks, 2) << "open: touches pass";
}

TEST_F(Guidance, TenTapsOutsideInARowSkipAndATapInsideStartsAgain) {
  mask->OnMaskRectShow(target->GetUiTransform(), true);
  // Nine taps stop one short of the ten that skip, so the tap inside can show that it resets the
  // count.
  for (int i = 0; i < 9; ++i) Tap(kOutside);
  EXPECT_EQ(mask->ClickCounter(), 9);
  Tap(kInside);
  EXPECT_EQ(mask->ClickCounter(), 0) << "a tap inside resets the count";
  for (int i = 0; i < 9; ++i) Tap(kOutside);
  // Eighteen taps outside so far, but no ten in a row.
  EXPECT_EQ(skips, 0);
  auto played = circleGraphic->AnimationState().GetCurrent(0);
  ASSERT_TRUE(played) << "the circle effect plays at each tap outside";
  EXPECT_EQ(played->animationName, "animation");
  EXPECT_FALSE(played->loop);
  // The circle is moved to the hand, which marks the target, and not to the place that was tapped.
  EXPECT_NEAR(circleGraphic->GetTransform().Position().x, hand->GetTransform().Position().x, 1e-4f);
  Tap(kOutside);
  EXPECT_EQ(skips, 1);
  // After a skip the hole covers 0 to 3000 in both directions. The next tap at (100, 100)
  // therefore falls inside it and is not counted.
  EXPECT_EQ(mask->MaskRect(), UserGuidance::fullscreen);
  EXPECT_EQ(mask->ClickCounter(), 0);
  Tap(kOutside);
  EXPECT_FALSE(mask->Valid()) << "after a skip touches pass through";
  EXPECT_EQ(mask->ClickCounter(), 0);
  EXPECT_EQ(skips, 1);
}

TEST_F(Guidance, WithoutTheEffectTapsStillCountButNothingPlays) {
  mask->OnMaskRectShow(target->GetUiTransform(), false);
  // A lower limit set on the mask takes effect at once: the third tap skips.
  mask->skipCount = 3;
  for (int i = 0; i < 3; ++i) Tap(kOutside);
  EXPECT_EQ(skips, 1);
  EXPECT_EQ(circleGraphic->AnimationState().GetCurrent(0), nullptr);
}

TEST_F(Guidance, AControlAboveTheMaskKeepsTheLastResult) {
  mask->OnMaskRectShow(target->GetUiTransform(), true);
  Tap(kOutside);
  EXPECT_EQ(mask->ClickCounter(), 1);
  // The offsets come from the screen centre: 540 - 293.333 * 1.5 = 100 and 960 - 573.333 * 1.5 =
  // 100. Being made after the mask, this control lies above it and takes the touch there.
  auto above =
      MakeRect("Above", canvasObj.get(), {50, 50}, {-293.333f, -573.333f});  // over (100, 100)
  above->AddComponent<engine::Image>();
  Tap(kOutside);
  // The mask is not asked about this tap, so its last answer stands and the tap counts as one more
  // outside.
  EXPECT_EQ(mask->ClickCounter(), 2) << "valid kept the previous outside result";
  mask->OnMaskNone();
  EXPECT_TRUE(hand->ActiveSelf()) << "OnMaskNone leaves the hand as it was";
  EXPECT_EQ(UserGuidance::fullscreen, (engine::Rect{0, 0, 3000, 3000}));
  // The open hole is a finite rectangle and not a switch, so x = 3001 lies past its right edge at
  // 3000.
  EXPECT_TRUE(mask->IsRaycastLocationValid({3001, 10}, nullptr))
      << "beyond 3000 pixels still swallowed";
}

}  // namespace
