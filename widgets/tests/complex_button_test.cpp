/*
 * Exercises the compound controls: ComplexButton and ScrollRectItem, which relay control events to
 * replaceable callbacks, then the sliding and folding toggle lists, and finally the slider label
 * and the click sound. One fixture wires a ComplexButton to real controls, and the tests drive
 * those controls as a player would. Relay tests look at callback counts and captured log lines,
 * while the animation tests advance the player by whole frames of 0.25 s and compare positions and
 * alpha.
 */
#include <gtest/gtest.h>

#include "engine/assets/AudioClip.h"
#include "engine/audio/AudioSource.h"
#include "engine/core/Log.h"
#include "engine/ui/Button.h"
#include "engine/ui/CanvasGroup.h"
#include "engine/ui/Image.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "engine/ui/Toggle.h"
#include "widgets/AudioMgr.h"
#include "widgets/ComplexButton.h"
#include "widgets/ToggleGroups.h"
#include "widgets/tests/WidgetTestSupport.h"

namespace {

using widgets_test::MakeChild;
using widgets_test::MakeRect;
using widgets_test::WidgetTest;

class Compound : public WidgetTest {
 protected:
  Compound() {
    root = engine::SceneObject::Create("Item", true);
    // The loop runs over the addresses of the members, so each new button lands in its own fixture
    // field.
    for (auto* b : {&lock, &normal, &fore, &overlay})
      *b = MakeChild("Btn", *root)->AddComponent<engine::Button>();
    tgl = MakeChild("Tgl", *root)->AddComponent<engine::Toggle>();
    slider = MakeChild("Sld", *root)->AddComponent<engine::Slider>();
    cb = std::make_shared<ComplexButton>();
    cb->lockBtn = lock;
    cb->normalBtn = normal;
    cb->foreBtn = fore;
    cb->overlayBtn = overlay;
    cb->mainTgl = tgl;
    cb->mainSlider = slider;
    root->Attach(cb);  // enabled: the handlers go on
  }

 public:
  // These are public because a test names them as pointers to members, such as &Compound::lock. A
  // test body is a class derived from the fixture, and C++ does not let it form such a pointer to
  // a protected base member through the base's name.
  std::shared_ptr<engine::SceneObject> root;
  std::shared_ptr<engine::Button> lock, normal, fore, overlay;
  std::shared_ptr<engine::Toggle> tgl;
  std::shared_ptr<engine::Slider> slider;
  std::shared_ptr<ComplexButton> cb;
};

// Before anything is registered the callbacks are harmless stand-bys and not empty, which is why
// the first presses log nothing. Registering replaces the callback, so "normal 1" never shows up
// in the calls.
TEST_F(Compound, ButtonsRelayToTheirOneCallback) {
  engine::LogCapture log;
  for (auto& b : {lock, normal, fore, overlay}) b->Press();
  EXPECT_EQ(log.Lines().size(), 0u) << "the default callbacks do nothing and say nothing";

  std::vector<std::string> calls;
  cb->RegOnLockBtnClick([&] { calls.push_back("lock"); });
  cb->RegOnNormalBtnClick([&] { calls.push_back("normal 1"); });
  cb->RegOnNormalBtnClick([&] { calls.push_back("normal 2"); });  // replaces
  cb->RegOnForeBtnClick([&] { calls.push_back("fore"); });
  cb->RegOnOverlayBtnClick([&] { calls.push_back("overlay"); });
  bool toggled = false;
  float slid = -1;
  cb->RegOnMainTglValueChanged([&](bool v) { toggled = v; });
  cb->RegOnMainSliderValueChanged([&](float v) { slid = v; });
  for (auto& b : {lock, normal, fore, overlay}) b->Press();
  // Switching off and then on guarantees a change to true, whatever state the toggle started in.
  tgl->SetIsOn(false);
  tgl->SetIsOn(true);
  slider->SetValue(0.25f);
  EXPECT_EQ(calls, (std::vector<std::string>{"lock", "normal 2", "fore", "overlay"}));
  EXPECT_TRUE(toggled);
  EXPECT_EQ(slid, 0.25f);
}

TEST_F(Compound, ClearedCallbacksReportButtonsAndSkipValues) {
  struct Case {
    // Each case pairs a callback field with the button that fires it, so one loop can clear and
    // press all four combinations.
    ComplexButton::VoidDelegate ComplexButton::*field;
    std::shared_ptr<engine::Button> Compound::*button;
    const char* line;
  } cases[] = {
      {&ComplexButton::onLockBtnClick, &Compound::lock, "onLockBtnClick is empty delegate"},
      {&ComplexButton::onNormalBtnClick, &Compound::normal, "onNormalBtnClick is empty delegate"},
      {&ComplexButton::onForeBtnClick, &Compound::fore, "onForeBtnClick is empty delegate"},
      {&ComplexButton::onOverlayBtnClick, &Compound::overlay,
       "onOverlayBtnClick is empty delegate"},
  };
  for (const auto& c : cases) {
    engine::LogCapture log;
    int other = 0;
    // All four are registered anew on each pass, which undoes the null left by the previous case.
    // Only the callback under test is then cleared, and a count of 0 shows that the press reached
    // no neighbour's callback.
    cb->RegOnLockBtnClick([&] { ++other; });
    cb->RegOnNormalBtnClick([&] { ++other; });
    cb->RegOnForeBtnClick([&] { ++other; });
    cb->RegOnOverlayBtnClick([&] { ++other; });
    (*cb).*(c.field) = nullptr;
    (this->*(c.button))->Press();
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].type, engine::LogType::Error);
    EXPECT_EQ(log.Lines()[0].message, c.line);
    EXPECT_EQ(other, 0);
  }
  engine::LogCapture log;
  // An empty value callback is a legal state here: unlike the buttons, the toggle and the slider
  // produce no error line.
  cb->onMainTglValueChanged = nullptr;
  cb->onMainSliderValueChanged = nullptr;
  tgl->SetIsOn(!tgl->IsOn());
  slider->SetValue(0.5f);
  EXPECT_EQ(log.Lines().size(), 0u) << "toggle and slider callbacks are skipped silently";
}

// Enabling adds the listeners and disabling removes them, so repeated cycles must not pile up
// handlers: after two enables one press still counts once.
TEST_F(Compound, HandlersExistOnlyWhileEnabled) {
  int n = 0;
  cb->RegOnNormalBtnClick([&] { ++n; });
  cb->SetEnabled(false);
  normal->Press();
  EXPECT_EQ(n, 0);
  EXPECT_EQ(normal->onClick.ListenerCount(), 0);
  cb->SetEnabled(true);
  cb->SetEnabled(false);
  cb->SetEnabled(true);
  normal->Press();
  EXPECT_EQ(n, 1) << "one handler per control however often it was enabled";

  // One button in two slots gets both handlers.
  cb->SetEnabled(false);
  // The slot is changed while the component is disabled, so no handler is attached at that moment
  // and the next enable hooks up the new button. The press then runs the normal and the fore
  // handler, taking n from 1 to 2 and fores to 1.
  cb->foreBtn = normal;
  int fores = 0;
  cb->RegOnForeBtnClick([&] { ++fores; });
  cb->SetEnabled(true);
  normal->Press();
  EXPECT_EQ(n, 2);
  EXPECT_EQ(fores, 1);
}

TEST_F(Compound, ScrollRectItemsRelayTheirClickFromStart) {
  auto item = std::make_shared<ScrollRectItem>();
  item->itemBtn = normal;
  root->Attach(item);
  // The item hooks its button in Start, so a frame has to run before a press can arrive.
  player.RunFrames(1);
  int n = 0;
  item->RegOnClick([&] { ++n; });
  normal->Press();
  EXPECT_EQ(n, 1);
  engine::LogCapture log;
  // The fixture's ComplexButton listens to this button too, but its default callback is silent, so
  // the error comes from the item.
  item->onItemClick = nullptr;
  normal->Press();
  EXPECT_TRUE(log.Contains(engine::LogType::Error, "onItemClick is empty delegate"));
  item->SetEnabled(false);
  // n is 1 from the first press, the press with an empty callback added nothing, and this one
  // counts although the item is disabled.
  item->RegOnClick([&] { ++n; });
  normal->Press();
  EXPECT_EQ(n, 2) << "the item's handler is never removed";
}

TEST_F(Compound, ToggleEnableSlidesInTheChosenChildrenFromTheSecondEnable) {
  struct Case {
    int type;
    std::vector<int> animated;
  } cases[] = {{1, {0, 1, 2, 3, 4}}, {2, {0, 2, 4}}, {3, {}}};
  // Type 1 animates all five rows, type 2 rows 0, 2 and 4, and type 3 none.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto holder = engine::SceneObject::Create("List", true);
    std::vector<std::shared_ptr<engine::SceneObject>> firsts;
    for (int i = 0; i < 5; ++i) {
      auto child = MakeRect("Row" + std::to_string(i), holder.get(), {10, 10});
      // The animated object is the first child of each row, not the row itself. It rests at x =
      // 30, so that its starting point, 250 to the left, is -220.
      firsts.push_back(MakeRect("Content", child.get(), {10, 10}, {30, 7}));
    }
    auto te = std::make_shared<ToggleEnable>();
    te->Type = c.type;
    holder->Attach(te);
    // The first frame records targets and start positions; the slide itself is only seen after the
    // list has been hidden and shown again.
    player.RunFrames(1);
    ASSERT_EQ(te->Anime().size(), c.animated.size());
    for (size_t k = 0; k < c.animated.size(); ++k) {
      EXPECT_EQ(te->Anime()[k].get(), firsts[static_cast<size_t>(c.animated[k])]->GetUiTransform());
      EXPECT_EQ(te->Positions()[k], (engine::Vector3{30 - 250, 7, 0}));
    }
    holder->SetActive(false);
    for (int k : c.animated)
      EXPECT_EQ(firsts[static_cast<size_t>(k)]->GetTransform().LocalPosition().x, -220);
    holder->SetActive(true);
    // Five slides of 0.1 s need 0.5 s, and the six frames run here cover 1.5 s. The slides end at
    // x = 0, not at the original 30.
    player.RunFrames(static_cast<int>(c.animated.size()) + 1);  // 0.1 s each, one after another
    for (int k : c.animated)
      EXPECT_FLOAT_EQ(firsts[static_cast<size_t>(k)]->GetTransform().LocalPosition().x, 0);
    // With nothing animated, the content keeps the x it was laid out with.
    if (c.type == 3) {
      EXPECT_EQ(firsts[0]->GetTransform().LocalPosition().x, 30);
    }
    // Removes the list at once, so its component does not go on running in the frames of the next
    // case.
    holder->DestroyImmediate();
  }
}

TEST_F(Compound, SmallToggleGroupOpensInSequenceAndClosesToStackedBackgrounds) {
  auto group = engine::SceneObject::Create("Group", true);
  auto groupAlpha = group->AddComponent<engine::CanvasGroup>();
  std::vector<std::shared_ptr<engine::Transform>> backgrounds;
  std::vector<std::shared_ptr<engine::CanvasGroup>> alphas;
  for (int i = 0; i < 3; ++i) {
    auto t = MakeRect("Toggle" + std::to_string(i), group.get(), {10, 10});
    t->AddComponent<engine::Toggle>();
    alphas.push_back(t->AddComponent<engine::CanvasGroup>());
    auto bg = MakeRect("Background", t.get(), {10, 10});
    bg->AddComponent<engine::Image>();
    // Shares ownership through the transform's own control block; building a new shared_ptr from
    // the raw reference would delete the transform twice.
    backgrounds.push_back(
        std::static_pointer_cast<engine::Transform>(bg->GetTransform().shared_from_this()));
  }
  auto stg = std::make_shared<SmallToggleGroup>();
  group->Attach(stg);
  player.RunFrames(1);
  ASSERT_EQ(stg->Toggles().size(), 3u);

  // Closing takes effect on the group at once. One frame later the backgrounds are stacked 46
  // units apart, at y = 46, 92 and 138, and each toggle is transparent.
  stg->OnClickedToggle(false);
  EXPECT_FALSE(group->ActiveSelf());
  EXPECT_EQ(groupAlpha->alpha, 0);
  player.RunFrames(1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(backgrounds[static_cast<size_t>(i)]->LocalPosition().y, 46.0f * (i + 1));
    EXPECT_EQ(alphas[static_cast<size_t>(i)]->alpha, 0);
  }

  // With both times equal to one frame, each frame finishes exactly one fade: the first toggle
  // after frame 1, the third after frame 3. The backgrounds do not queue and are all back at 0
  // after frame 1.
  stg->fadeTime = 0.25f;  // one frame per toggle
  stg->moveTime = 0.25f;
  stg->OnClickedToggle(true);
  EXPECT_TRUE(group->ActiveSelf());
  EXPECT_EQ(groupAlpha->alpha, 1);
  player.RunFrames(1);
  EXPECT_FLOAT_EQ(alphas[0]->alpha, 1);
  EXPECT_EQ(alphas[1]->alpha, 0) << "one after another";
  for (auto& bg : backgrounds)
    EXPECT_FLOAT_EQ(bg->LocalPosition().y, 0) << "all backgrounds at once";
  player.RunFrames(2);
  EXPECT_FLOAT_EQ(alphas[2]->alpha, 1);

  stg->SetEnabled(false);
  EXPECT_FALSE(group->ActiveSelf()) << "disabling deactivates the group";
}

TEST_F(Compound, SliderTextAndSoundButton) {
  auto text = engine::SceneObject::Create("Value", true)->AddComponent<engine::Text>();
  auto st = engine::SceneObject::Create("Hook")->AddComponent<SliderText>();
  st->text = text;
  // The label rounds down and does not cut towards zero: -0.5 shows "-1", while -7 stays "-7".
  struct Case {
    float value;
    const char* shown;
  } cases[] = {{12.7f, "12"}, {-0.5f, "-1"}, {3, "3"}, {0, "0"}, {-7.0f, "-7"}};
  for (const auto& c : cases) {
    st->SetSliderText(c.value);
    EXPECT_EQ(text->text, c.shown);
  }

  auto mgrObj = engine::SceneObject::Create("Audio");
  auto click = MakeChild("ButtonClicked", *mgrObj, false)->AddComponent<engine::AudioSource>();
  click->playOnAwake = false;
  click->clip = std::make_shared<engine::AudioClip>("click", 4410, 1, 44100);
  mgrObj->AddComponent<AudioMgr>();
  // The button extension is given no reference to the manager; the sound reaches the click source
  // through AudioMgr's static state.
  engine::SceneObject::Create("Btn")->AddComponent<SoundButtonExtension>()->PlaySound();
  EXPECT_TRUE(click->IsPlaying());
  EXPECT_EQ(click->PlayCount(), 1);
}

}  // namespace
