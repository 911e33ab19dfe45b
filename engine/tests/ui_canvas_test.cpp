/*
 * Checks how a canvas scales to the screen, which graphic a pointer reaches, and in what order
 * graphics are drawn. The fixture builds a canvas with a scaler; tests hang buttons, covers,
 * toggles and sliders below it, feed input and run frames. Button listeners append their names to
 * a shared click list, where a test reads what the pointer reached. Layout offsets are in canvas
 * units from the centre but input is in screen pixels, so offsets are multiplied by 1.5: 300 units
 * above the centre is pixel y 960 + 450 = 1410.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/player/Time.h"
#include "engine/render/Camera.h"
#include "engine/scene/Transform.h"
#include "engine/tests/UiTestSupport.h"
#include "engine/ui/Button.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/CanvasGroup.h"
#include "engine/ui/CanvasScaler.h"
#include "engine/ui/Image.h"
#include "engine/ui/RaycastFilter.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "engine/ui/Toggle.h"
#include "engine/ui/UiGeometry.h"

namespace engine {
namespace {

using testing_support::MakeRect;
using testing_support::UiTest;

// A filter that keeps or drops hits and remembers what it was asked, and in which frame.
class Gate : public Component, public RaycastFilter {
  KEEL_OBJECT(Gate, Component)
 public:
  bool pass = true;
  int asked = 0;
  Vector2 lastPoint;
  // Starts at a value that no frame count equals, so a reader cannot take a filter that was never
  // asked for one asked in this frame.
  int64_t frame = -1;
  bool IsRaycastLocationValid(Vector2 sp, Camera*) override {
    ++asked;
    lastPoint = sp;
    frame = Time::frameCount();
    return pass;
  }
};

// Reads in Update what the filter saw in the same frame.
class GateReader : public Component {
  KEEL_OBJECT(GateReader, Component)
 public:
  // Must be set before the first frame runs, because Update reads through it without a check.
  Gate* gate = nullptr;
  bool sawThisFrame = false;
  void Update() override { sawThisFrame = gate->frame == Time::frameCount(); }
};

class Canvases : public UiTest {
 protected:
  // Screen 1080 x 1920; canvas of 720 x 1280 units at scale 1.5.
  Canvases() {
    root = SceneObject::Create("Canvas", true);
    auto scaler = root->AddComponent<CanvasScaler>();
    scaler->uiScaleMode = ScaleMode::ScaleWithScreenSize;
    scaler->referenceResolution = {720, 1280};
    canvas = root->AddComponent<Canvas>();
    // Comes last, when both the scaler's settings and the canvas exist, so that tests start with
    // the canvas already fitted and need not run a frame first.
    scaler->Refresh();
  }
  // A button of 200 x 100 units at the canvas centre, with its image.
  std::shared_ptr<Button> MakeButton(const std::string& name, Vector2 at = {0, 0}) {
    auto o = MakeRect(name, root.get(), {200, 100}, at);
    o->AddComponent<Image>();
    auto b = o->AddComponent<Button>();
    // The name is captured by value because the listener outlives this call; the click list
    // belongs to the fixture.
    b->onClick.AddListener([this, name] { clicks.push_back(name); });
    return b;
  }
  void Tap(Vector2 p) {
    Input::Tap(p);
    // A tap presses in one frame and releases in the next, and a click needs both, so one frame
    // would leave the button held down.
    player.RunFrames(2);
  }
  std::shared_ptr<SceneObject> root;
  std::shared_ptr<Canvas> canvas;
  std::vector<std::string> clicks;
};

TEST(CanvasScalerFactor, FollowsTheScreenAsConfigured) {
  struct Case {
    ScaleMode mode;
    ScreenMatchMode match;
    float matchValue;
    Vector2 reference, screen;
    // With a width ratio w and a height ratio h, a match of 0 takes w (1080 / 720 = 1.5) and 1
    // takes h (1920 / 1000 = 1.92). At 0.5 the ratios 2 and 0.5 give 1, their geometric mean; a
    // plain average would give 1.25. Expand takes the smaller ratio and Shrink the larger.
    float expected;
  } cases[] = {
      {ScaleMode::ScaleWithScreenSize,
       ScreenMatchMode::MatchWidthOrHeight,
       0,
       {720, 1280},
       {1080, 1920},
       1.5f},
      {ScaleMode::ScaleWithScreenSize,
       ScreenMatchMode::MatchWidthOrHeight,
       1,
       {720, 1000},
       {1080, 1920},
       1.92f},
      {ScaleMode::ScaleWithScreenSize,
       ScreenMatchMode::MatchWidthOrHeight,
       0.5f,
       {500, 2000},
       {1000, 1000},
       1},
      {ScaleMode::ScaleWithScreenSize, ScreenMatchMode::Expand, 0, {500, 2000}, {1000, 1000}, 0.5f},
      {ScaleMode::ScaleWithScreenSize, ScreenMatchMode::Shrink, 0, {500, 2000}, {1000, 1000}, 2},
      {ScaleMode::ConstantPixelSize, ScreenMatchMode::Expand, 0, {1, 1}, {1000, 1000}, 2},  // scaleFactor
                                                                                            // 2
  };
  for (const auto& c : cases) {
    CanvasScaler s;
    s.uiScaleMode = c.mode;
    s.screenMatchMode = c.match;
    s.matchWidthOrHeight = c.matchValue;
    s.referenceResolution = c.reference;
    // Set for every case, though it decides the result in the constant pixel size case alone. The
    // other expected values show that scaling with the screen leaves it out.
    s.scaleFactor = 2;
    EXPECT_NEAR(s.ComputeScaleFactor(c.screen.x, c.screen.y), c.expected, 1e-4f);
  }
}

TEST_F(Canvases, OverlayCanvasFillsTheScreenInReferenceUnits) {
  UiTransform* rt = root->GetUiTransform();
  EXPECT_EQ(rt->Size(), (Vector2{720, 1280}));
  auto b = MakeButton("B");
  Vector3 corners[4];
  b->GetSceneObject().GetUiTransform()->GetWorldCorners(corners);
  // Corner 0 is the lower left and corner 2 the upper right, both in pixels for an overlay canvas.
  EXPECT_NEAR(corners[0].x, 540 - 150, 1e-3f);  // 200 units at scale 1.5 = 300 pixels
  EXPECT_NEAR(corners[0].y, 960 - 75, 1e-3f);
  EXPECT_NEAR(corners[2].x, 540 + 150, 1e-3f);

  Screen::SetResolution(720, 1280);  // the canvas re-fits at once
  EXPECT_EQ(rt->Size(), (Vector2{720, 1280}));
  // The new screen equals the reference resolution, so the scale drops from 1.5 to 1 while the
  // size in units stays the same. The canvas centre moves to half the new width, 360. No frame
  // runs in between.
  EXPECT_FLOAT_EQ(rt->LocalScale().x, 1);
  EXPECT_FLOAT_EQ(rt->LocalPosition().x, 360);
}

TEST_F(Canvases, ClicksReachTheButtonUnderAPressAndRelease) {
  auto b = MakeButton("B");
  Tap({540, 960});
  EXPECT_EQ(clicks, (std::vector<std::string>{"B"}));
  Tap({540 + 149, 960 + 74});  // just inside the 300 x 150 pixel rectangle
  Tap({540 + 151, 960});       // just outside
  EXPECT_EQ(clicks.size(), 2u);

  // Pressed on the button, released elsewhere: no click.
  Input::MoveMouse({540, 960});
  Input::PressMouse(0);
  // Puts the release into a later frame than the press, so the pointer really travels from the
  // button to the corner while held.
  Input::NextFrame();
  Input::MoveMouse({10, 10});
  Input::ReleaseMouse(0);
  player.RunFrames(2);
  EXPECT_EQ(clicks.size(), 2u);

  b->interactable = false;
  Tap({540, 960});
  b->interactable = true;
  auto group = root->AddComponent<CanvasGroup>();
  group->interactable = false;
  Tap({540, 960});
  EXPECT_EQ(clicks.size(), 2u) << "not interactable, by itself or by a group above";
  group->interactable = true;
  Tap({540, 960});
  EXPECT_EQ(clicks.size(), 3u);
}

TEST_F(Canvases, TouchesClickLikeTheMouseAndCancelledOnesDoNot) {
  MakeButton("B");
  Input::BeginTouch(0, {540, 960});
  Input::NextFrame();
  // The touch begins and ends at one place over two fed frames, so three frames of the player are
  // enough to take in both and deliver the click.
  Input::EndTouch(0);
  player.RunFrames(3);
  EXPECT_EQ(clicks.size(), 1u);
  Input::BeginTouch(0, {540, 960});
  Input::NextFrame();
  Input::CancelTouch(0);
  player.RunFrames(3);
  EXPECT_EQ(clicks.size(), 1u);
}

// What lies over button A decides whether A gets the click.
TEST_F(Canvases, TheTopmostValidGraphicTakesThePointer) {
  struct Case {
    const char* name;
    bool raycastTarget;
    bool pass;          // the cover's own filter
    bool parentPass;    // a filter on the cover's parent
    bool blocks;        // the cover's canvas group
    bool ignoreParent;  // a group above says "no", the cover's group ignores it
    // Whether the press falls through the cover to the button below it. A single "no" among the
    // cover's conditions is enough for that, unless it comes from a group the cover ignores.
    bool aClicked;
  } cases[] = {
      {"opaque cover", true, true, true, true, false, false},
      {"not a raycast target", false, true, true, true, false, true},
      {"its filter lets it through", true, false, true, true, false, true},
      {"a parent's filter lets it through", true, true, false, true, false, true},
      {"its group does not block", true, true, true, false, false, true},
      {"ignores the parent group that does not block", true, true, true, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clicks.clear();
    auto a = MakeButton("A");
    // Its offset of 500 and the cover's of -500 cancel out, so the cover is centred on A. The
    // holder's own rectangle is nowhere near the tap, which shows that a parent's filter counts
    // for hits on its children too. Being created after A, the holder and its cover are drawn over
    // it.
    auto holder = MakeRect("Holder", root.get(), {10, 10}, {500, 500});  // far away itself
    auto parentGate = holder->AddComponent<Gate>();
    parentGate->pass = c.parentPass;
    auto outerGroup = holder->AddComponent<CanvasGroup>();
    // Refuses to block in the last case only. There the cover's group ignores it, so the cover
    // still takes the tap; if the parent group counted, A would be clicked.
    outerGroup->blocksRaycasts = !c.ignoreParent;
    auto cover = MakeRect("Cover", holder.get(), {400, 400}, {-500, -500});  // over A
    auto img = cover->AddComponent<Image>();
    img->raycastTarget = c.raycastTarget;
    auto gate = cover->AddComponent<Gate>();
    gate->pass = c.pass;
    auto group = cover->AddComponent<CanvasGroup>();
    group->blocksRaycasts = c.blocks;
    group->ignoreParentGroups = c.ignoreParent;
    Tap({540, 960});
    EXPECT_EQ(!clicks.empty(), c.aClicked);
    // The other two cases claim nothing about the filter, since a cover that is no raycast target
    // or does not block may be passed over before its filter is asked.
    if (c.raycastTarget && c.blocks) {
      EXPECT_GT(gate->asked, 0) << "filters are asked about hits on their graphic";
      EXPECT_EQ(gate->lastPoint, (Vector2{540, 960}));
    }
    // Destroyed at once, because the canvas is shared by all cases: a cover left behind would lie
    // in the way of the next case's tap.
    a->GetSceneObject().DestroyImmediate();
    holder->DestroyImmediate();
  }
}

TEST_F(Canvases, FiltersRunInTheInputStepBeforeUpdate) {
  auto cover = MakeRect("Mask", root.get(), {720, 1280});
  cover->AddComponent<Image>();
  auto gate = cover->AddComponent<Gate>();
  auto reader = cover->AddComponent<GateReader>();
  reader->gate = gate.get();
  Input::Tap({10, 10});
  // One frame delivers just the press. The reader's Update in that same frame must already find
  // the filter asked, so the pointer has to be handled before Update.
  player.RunFrames(1);
  EXPECT_TRUE(reader->sawThisFrame);
}

TEST_F(Canvases, TogglesFlipAndSlidersFollowThePointer) {
  auto to = MakeRect("Toggle", root.get(), {100, 100}, {0, 300});
  to->AddComponent<Image>();
  auto check = MakeRect("Check", to.get(), {50, 50})->AddComponent<Image>();
  // Keeps the check mark, which is drawn over the middle of the toggle, from taking the taps meant
  // for it.
  check->raycastTarget = false;
  auto toggle = to->AddComponent<Toggle>();
  toggle->graphic = check;
  // Fixes the starting state as off before the listener is added, so the first tap gives true and
  // the second false.
  toggle->SetIsOnWithoutNotify(false);
  std::vector<bool> values;
  toggle->onValueChanged.AddListener([&](bool v) { values.push_back(v); });
  Tap({540, 960 + 450});
  Tap({540, 960 + 450});
  EXPECT_EQ(values, (std::vector<bool>{true, false}));
  // The second tap turned the toggle off, and its graphic is hidden through the alpha while its
  // object stays active.
  EXPECT_EQ(check->rendererAlpha, 0);
  toggle->SetIsOn(false);  // no change, no event
  EXPECT_EQ(values.size(), 2u);

  auto so = MakeRect("Slider", root.get(), {400, 40}, {0, -300});  // 600 x 60 pixels at x 240..840
  so->AddComponent<Image>();
  auto fill = MakeRect("Fill", so.get(), {0, 0});
  auto slider = so->AddComponent<Slider>();
  // GetUiTransform returns a plain pointer, while the slider takes a shared one, so ownership is
  // fetched from the object itself.
  slider->fillRect =
      std::static_pointer_cast<UiTransform>(fill->GetUiTransform()->shared_from_this());
  slider->minValue = 0;
  slider->maxValue = 10;
  std::vector<float> seen;
  slider->onValueChanged.AddListener([&](float v) { seen.push_back(v); });
  // The value follows the pointer's share of the width: 450 of 600 pixels over a range of 0 to 10
  // gives 7.5, and the drag to 150 pixels gives 2.5. The release at the same place adds no third
  // event.
  Input::MoveMouse({240 + 450, 960 - 450});
  Input::PressMouse(0);
  Input::NextFrame();
  Input::MoveMouse({240 + 150, 960 - 450});
  Input::NextFrame();
  Input::ReleaseMouse(0);
  player.RunFrames(3);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NEAR(seen[0], 7.5f, 1e-3f);
  EXPECT_NEAR(seen[1], 2.5f, 1e-3f);
  // The fill stretches by its right anchor, which holds the value as a fraction of the range: 2.5
  // / 10 = 0.25.
  EXPECT_NEAR(fill->GetUiTransform()->AnchorMax().x, 0.25f, 1e-5f);
  slider->wholeNumbers = true;
  slider->SetValue(42);
  EXPECT_EQ(slider->Value(), 10) << "clamped";
  slider->SetValue(3.4f);
  EXPECT_EQ(slider->Value(), 3);
}

TEST_F(Canvases, DrawListSortsCanvasesThenFollowsTheHierarchy) {
  auto a = MakeRect("A", root.get(), {10, 10})->AddComponent<Image>();
  auto b = MakeRect("B", root.get(), {10, 10});
  auto bText = b->AddComponent<Text>();
  auto bChild = MakeRect("BChild", b.get(), {10, 10})->AddComponent<Image>();
  auto popupRoot = SceneObject::Create("Popup", true);
  auto popup = popupRoot->AddComponent<Canvas>();
  // Below the main canvas's order, so the popup is drawn first although it was created later.
  popup->sortingOrder = -1;
  auto p = MakeRect("P", popupRoot.get(), {10, 10})->AddComponent<Image>();
  auto nested = MakeRect("Nested", root.get(), {10, 10});
  auto nestedCanvas = nested->AddComponent<Canvas>();
  nestedCanvas->overrideSorting = true;
  nestedCanvas->sortingOrder = 5;
  auto n = nested->AddComponent<Image>();
  auto hidden = MakeRect("Hidden", root.get(), {10, 10});
  hidden->AddComponent<Image>();
  hidden->SetActive(false);

  auto list = Canvas::DrawList();
  // Within a canvas a parent comes before its children and siblings keep their order, so B's text
  // precedes BChild. The nested canvas leaves its parent's place in the hierarchy and sorts by its
  // own order of 5, and the inactive object is left out.
  std::vector<Graphic*> expected{p.get(), a.get(), bText.get(), bChild.get(), n.get()};
  EXPECT_EQ(list, expected);
  EXPECT_EQ(nestedCanvas->RootCanvas(), canvas.get());
  EXPECT_FALSE(nestedCanvas->IsRootCanvas());
}

TEST_F(Canvases, CameraCanvasesStandInFrontOfTheirCamera) {
  auto camObj = SceneObject::Create("UICamera");
  camObj->SetTag("UICamera");
  auto cam = camObj->AddComponent<Camera>();
  cam->orthographic = true;
  cam->orthographicSize = 5;
  cam->GetTransform().SetPosition({0, 0, -10});
  canvas->renderMode = RenderMode::ScreenSpaceCamera;
  canvas->worldCamera = cam;
  canvas->planeDistance = 10;
  // Called after mode, camera and distance are all set, so the canvas is placed from the complete
  // settings. With the camera at z = -10 and a distance of 10, its plane lies at z = 0.
  canvas->Refit();
  MakeButton("B", {100, 0});
  Vector3 corners[4];
  root->GetUiTransform()->GetWorldCorners(corners);
  // The canvas must fill the camera's view exactly: its corners land on the screen's corners. The
  // view is 10 world units high for 1280 canvas units, so one canvas unit is 10 / 1280 = 0.0078125
  // world units.
  const Vector3 bl = cam->WorldToScreenPoint(corners[0]);
  const Vector3 tr = cam->WorldToScreenPoint(corners[2]);
  EXPECT_NEAR(bl.x, 0, 1e-2f);
  EXPECT_NEAR(bl.y, 0, 1e-2f);
  EXPECT_NEAR(tr.x, 1080, 1e-2f);
  EXPECT_NEAR(tr.y, 1920, 1e-2f);
  EXPECT_NEAR(bl.z, 10, 1e-4f);
  EXPECT_EQ(canvas->EventCamera(), cam.get());
  Tap({540 + 150, 960});  // 100 units right of the centre at 1.5 pixels a unit
  EXPECT_EQ(clicks.size(), 1u);
  Vector2 local;
  ASSERT_TRUE(
      UiGeometry::ScreenPointToLocal(*root->GetUiTransform(), {540 + 150, 960}, cam.get(), local));
  // The result is in canvas units, not pixels or world units: 150 pixels / 1.5 = 100.
  EXPECT_NEAR(local.x, 100, 1e-2f);
  EXPECT_NEAR(local.y, 0, 1e-2f);
}

}  // namespace
}  // namespace engine
