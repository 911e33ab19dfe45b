/*
 * Drives the immediate-mode GUI through whole player frames and checks what it recorded, answered
 * and painted. Each test puts a lambda into the fixture's probe, which runs it from OnGUI. It then
 * queues input, advances the player, and reads the records, the lambda's captured variables or the
 * frame buffer's pixels. Input has to be queued before the frame that should see it. GUI points
 * count y downwards while mouse, touch and frame buffer points count it upwards, so tests that mix
 * them convert with the screen height of 100.
 */
#include <gtest/gtest.h>

#include <functional>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/framebuffer/FrameBuffer.h"
#include "engine/gui/Gui.h"
#include "engine/testing/Fonts.h"
#include "engine/tests/UiTestSupport.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Image.h"

namespace engine {
namespace {

// Runs a function in every GUI pass.
class GuiProbe : public Component {
  KEEL_OBJECT(GuiProbe, Component)
 public:
  // Test bodies assign lambdas that capture their locals by reference, so frames may run only
  // while those locals are alive.
  std::function<void()> draw;
  void OnGUI() override {
    // Calling an empty std::function throws, so a probe without a lambda has to be skipped.
    if (draw) draw();
  }
};

class GuiTest : public testing_support::UiTest {
 protected:
  GuiTest() {
    Screen::SetResolution(200, 100);
    probe = SceneObject::Create("Gui")->AddComponent<GuiProbe>();
  }
  // A click at a GUI point (y down), pressed in the next frame and released in the one after.
  void Click(float x, float y) { Input::Tap({x, static_cast<float>(Screen::Height()) - y}); }
  // Copies the matching records of the latest frame in call order, so at(0) is the first control
  // of that kind.
  static std::vector<GuiRecord> Of(GuiElement e) {
    std::vector<GuiRecord> out;
    for (const auto& r : Gui::FrameRecords()) {
      if (r.element == e) out.push_back(r);
    }
    return out;
  }

  std::shared_ptr<GuiProbe> probe;
};

TEST_F(GuiTest, CallsAreRecordedForTheirFrameOnly) {
  EXPECT_TRUE(Gui::FrameRecords().empty());
  int frame = 0;
  probe->draw = [&] {
    ++frame;
    Gui::SetContentColor({1, 0, 0, 1});
    // The label's colour is the product of both tints: alpha 1 * 0.5 gives the {1, 0, 0, 0.5}
    // expected below.
    Gui::SetColor({1, 1, 1, 0.5f});
    Gui::Label({10, 20, 100, 30}, frame == 1 ? "first" : "second");
    Gui::SetColor({1, 1, 1, 1});
    Gui::SetContentColor({1, 1, 1, 1});
    // Issued in the first frame alone, so the record count has to fall from 2 to 1 in the second.
    if (frame == 1) Gui::Box({0, 0, 5, 5}, "box");
  };
  player.RunFrames(1);
  auto records = Gui::FrameRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].element, GuiElement::Label);
  EXPECT_EQ(records[0].rect, (Rect{10, 20, 100, 30}));
  EXPECT_EQ(records[0].text, "first");
  EXPECT_EQ(records[0].contentColor, (Color{1, 0, 0, 0.5f}));
  EXPECT_EQ(records[0].windowId, 0);
  EXPECT_EQ(records[1].element, GuiElement::Box);
  player.RunFrames(1);
  records = Gui::FrameRecords();
  ASSERT_EQ(records.size(), 1u) << "the previous frame's records are gone";
  EXPECT_EQ(records[0].text, "second");
  probe->SetEnabled(false);
  player.RunFrames(1);
  EXPECT_TRUE(Gui::FrameRecords().empty());
}

TEST_F(GuiTest, ButtonsAndTogglesAnswerTheClickOfTheirFrame) {
  int clicks = 0;
  bool on = false;
  probe->draw = [&] {
    if (Gui::Button({10, 10, 50, 20}, "Go")) ++clicks;
    // The toggle keeps no state of its own here: its answer is stored in `on` and handed back in
    // the next pass.
    on = Gui::Toggle({100, 10, 50, 20}, on, "On");
  };
  player.RunFrames(1);
  Click(20, 15);
  // Press, release and one idle frame. The count stays at 1, so neither holding nor releasing
  // counts again.
  player.RunFrames(3);
  EXPECT_EQ(clicks, 1) << "pressed once";
  Click(5, 5);  // beside both
  player.RunFrames(2);
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(on);
  Click(120, 25);
  player.RunFrames(2);
  EXPECT_TRUE(on);
  EXPECT_TRUE(Of(GuiElement::Toggle).at(0).on);
  // Touches take y upwards, so 100 - 25 is the point Click(120, 25) hit. One frame is enough to
  // flip the toggle back, before the touch ends.
  Input::BeginTouch(0, {120, 100 - 25});
  player.RunFrames(1);
  EXPECT_FALSE(on) << "a touch presses too";
  Input::EndTouch(0);
  player.RunFrames(1);
}

TEST_F(GuiTest, LayoutStacksColumnsAndSharesRowsBetweenStretchingControls) {
  probe->draw = [&] {
    Gui::Area({10, 10, 180, 80}, [] {
      GuiLayout::Label("top");
      GuiLayout::BeginHorizontal();
      GuiLayout::Button("wide");
      GuiLayout::Button("fixed", {GuiLayout::Width(30)});
      GuiLayout::Button("own", {GuiLayout::ExpandWidth(false)});
      GuiLayout::EndHorizontal();
      GuiLayout::Space(6);
      GuiLayout::Label("bottom", {GuiLayout::Height(10)});
    });
  };
  player.RunFrames(1);
  const auto labels = Of(GuiElement::Label);
  const auto buttons = Of(GuiElement::Button);
  ASSERT_EQ(labels.size(), 2u);
  ASSERT_EQ(buttons.size(), 3u);
  // A line of the label's font, as the font library measures it, and the label's padding.
  const float lineH = keel::testing::DirectFont().LineHeight(14) + 4;
  EXPECT_EQ(labels[0].rect.x, 10);
  EXPECT_EQ(labels[0].rect.y, 10);
  EXPECT_EQ(labels[0].rect.width, 180) << "labels stretch across the column";
  EXPECT_NEAR(labels[0].rect.height, lineH, 1e-3f);
  // The area's top at 10, the label's height, then the 4 pixels of spacing between neighbours.
  EXPECT_NEAR(buttons[0].rect.y, 10 + lineH + 4, 1e-3f);
  EXPECT_EQ(buttons[1].rect.width, 30);
  EXPECT_LT(buttons[2].rect.width, 60);
  // The stretching button takes what the fixed and the natural-width ones leave of the 180 pixels,
  // less two gaps of 4.
  EXPECT_FLOAT_EQ(buttons[0].rect.width + buttons[1].rect.width + buttons[2].rect.width + 2 * 4,
                  180);
  EXPECT_FLOAT_EQ(buttons[1].rect.x, buttons[0].rect.x + buttons[0].rect.width + 4);
  // Space(6) is an entry of its own with spacing on both sides, so 4 + 6 + 4 = 14 pixels separate
  // the row from the label.
  EXPECT_FLOAT_EQ(labels[1].rect.y, buttons[0].rect.y + buttons[0].rect.height + 4 + 6 + 4);
  EXPECT_EQ(labels[1].rect.height, 10);
}

TEST_F(GuiTest, WindowsHoldTheirContentAndRefuseNesting) {
  Rect where{20, 10, 160, 80};
  bool ran = false;
  std::string error;
  probe->draw = [&] {
    where = Gui::Window(
        5, where,
        [&](int id) {
          ran = id == 5;
          Gui::Label({0, 0, 40, 10}, "corner");
          GuiLayout::Label("flow");
          try {
            // Caught inside the callback so that the outer window still finishes and its records
            // can be checked.
            Gui::Window(6, {}, nullptr, "inner");
          } catch (const InvalidOperationError& e) {
            error = e.what();
          }
        },
        "Title");
  };
  player.RunFrames(1);
  EXPECT_TRUE(ran);
  EXPECT_NE(error.find("inside a window"), std::string::npos) << error;
  const auto records = Gui::FrameRecords();
  ASSERT_EQ(records.size(), 3u) << "the layout pass draws nothing";
  EXPECT_EQ(records[0].element, GuiElement::Window);
  EXPECT_EQ(records[0].text, "Title");
  EXPECT_EQ(records[1].rect, (Rect{20, 10, 40, 10})) << "window-relative";
  EXPECT_EQ(records[1].windowId, 5);
  const GuiStyle& w = Gui::Skin().window;
  // Layout controls start inside the window's padding, while the explicitly placed label above
  // sits at the window's very corner.
  EXPECT_EQ(records[2].rect.x, 20 + w.padding.left);
  EXPECT_EQ(records[2].rect.y, 10 + w.padding.top);
  EXPECT_EQ(records[2].clip, where);
  EXPECT_THROW(GuiLayout::Label("outside"), InvalidOperationError);
  EXPECT_THROW(Gui::DragWindow({0, 0, 1, 1}), InvalidOperationError);
}

TEST_F(GuiTest, TheGuiIsPaintedOverTheSceneInTheFrameBuffer) {
  auto canvas = SceneObject::Create("Canvas", true);
  canvas->AddComponent<Canvas>();
  auto red = testing_support::MakeRect("Red", canvas.get(), {200, 100});
  red->AddComponent<Image>()->color = {1, 0, 0, 1};
  const FrameBuffer::Attachment attachment = FrameBuffer::Attach();
  ASSERT_TRUE(attachment);
  probe->draw = [] {
    Gui::Box({0, 0, 50, 50}, "");
    Gui::SetContentColor({0, 1, 0, 1});
    Gui::Label({100, 0, 100, 50}, "IIII");
    Gui::SetContentColor({1, 1, 1, 1});
  };
  player.RunFrames(1);
  const FrameBuffer& fb = FrameBuffer::Instance();
  const Color32 box = fb.GetPixel(10, 90);  // GUI (10, 10): y is measured down
  EXPECT_LT(box.r, 200) << "the box darkens the red under it";
  // The red behind has no green or blue, so equal values mean that the box adds no hue.
  EXPECT_EQ(box.g, box.b);
  EXPECT_EQ(fb.GetPixel(60, 90), (Color32{255, 0, 0, 255})) << "beside the box";
  int green = 0;
  for (int y = 50; y < 100; ++y) {
    // Counts pure green pixels; edge pixels mixed with the red behind do not match. The label's
    // GUI rows 0 to 50 are rows 50 to 99 here.
    for (int x = 100; x < 200; ++x) green += fb.GetPixel(x, y) == Color32{0, 255, 0, 255};
  }
  EXPECT_GT(green, 10) << "the label's text in its colour";
}

TEST_F(GuiTest, TheWheelScrollsTheScrollViewUnderTheMouse) {
  Vector2 scroll;
  probe->draw = [&] {
    Gui::Area({0, 0, 200, 100}, [&] {
      // The offset goes in and the updated one comes back, so `scroll` carries the position from
      // frame to frame.
      scroll = GuiLayout::BeginScrollView(scroll);
      for (int i = 0; i < 40; ++i) GuiLayout::Label("line " + std::to_string(i));
      GuiLayout::EndScrollView();
    });
  };
  player.RunFrames(1);
  // One notch moves three font sizes, which is 42 pixels for a font of size 14.
  const float step = 3.0f * static_cast<float>(Gui::Skin().label.fontSize);
  Input::MoveMouse({100, 50});
  Input::ScrollMouse({0, -2});  // two notches towards the user: down the list
  player.RunFrames(1);
  EXPECT_FLOAT_EQ(scroll.y, 2 * step);
  Input::ScrollMouse({0, 1});
  player.RunFrames(1);
  EXPECT_FLOAT_EQ(scroll.y, step);
  // Five notches up from one step would end at -4 steps, so the offset has to be held at 0.
  Input::ScrollMouse({0, 5});
  player.RunFrames(1);
  EXPECT_FLOAT_EQ(scroll.y, 0) << "not above the top";
  Input::MoveMouse({100, 150});  // above the screen, not over the view
  // A downward notch, because an upward one would leave the offset at 0 even with the mouse over
  // the view.
  Input::ScrollMouse({0, -1});
  player.RunFrames(1);
  EXPECT_FLOAT_EQ(scroll.y, 0);
}

}  // namespace
}  // namespace engine
