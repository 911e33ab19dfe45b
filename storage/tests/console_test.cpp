/*
 * Drives a Console4Build through a real player loop: tests write log lines or feed input, run
 * frames, then inspect the console's state and the GUI records of the latest frame. The fixture
 * supplies the screen size, the player and the console, with helpers that filter records and click
 * on them. Records change only when frames run, so a check on the drawing must follow a RunFrames
 * call. Some tests add a LogManager as well, to compare its file with what the console holds.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/framebuffer/FrameBuffer.h"
#include "engine/gui/Gui.h"
#include "engine/input/Input.h"
#include "engine/io/Application.h"
#include "engine/player/Player.h"
#include "engine/render/Screen.h"
#include "engine/scene/SceneObject.h"
#include "engine/testing/Fonts.h"
#include "engine/testing/TempDir.h"
#include "storage/Console4Build.h"
#include "storage/LogManager.h"

namespace storage {
namespace {

using engine::GuiElement;
using engine::GuiRecord;

// Members are destroyed in reverse order, so the fixture lets go of the console before the player,
// and of the player before the log capture.
class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() {
    // Set before the console is created, since the tests expect a window fitted to this size.
    engine::Screen::SetResolution(1080, 1920);
    console = engine::SceneObject::Create("Console")->AddComponent<Console4Build>();
    player.RunFrames(1);
  }

  // Returns copies in drawing order, so a test can keep them and compare them with those of a
  // later frame.
  std::vector<GuiRecord> Records(GuiElement element) const {
    std::vector<GuiRecord> out;
    for (const auto& r : engine::Gui::FrameRecords()) {
      if (r.element == element) out.push_back(r);
    }
    return out;
  }
  std::vector<std::string> Labels() const {
    std::vector<std::string> out;
    for (const auto& r : Records(GuiElement::Label)) out.push_back(r.text);
    return out;
  }
  // Returns the first match when several records share the text, and nullopt when none does, which
  // the callers assert on before use.
  std::optional<GuiRecord> Find(GuiElement element, const std::string& text) const {
    for (const auto& r : engine::Gui::FrameRecords()) {
      if (r.element == element && r.text == text) return r;
    }
    return std::nullopt;
  }
  // A click at the centre of a recorded control (GUI coordinates have y down).
  void Click(const GuiRecord& r) {
    const float x = r.rect.x + r.rect.width / 2, y = r.rect.y + r.rect.height / 2;
    // Input has y up from the bottom, so the GUI height is turned over: a centre at y = 100 on
    // this 1920 px screen is tapped at 1820.
    engine::Input::Tap({x, static_cast<float>(engine::Screen::Height()) - y});
    player.RunFrames(2);
  }

  engine::LogCapture silence;  // silences the terminal; the console listens all the same
  engine::Player player;
  std::shared_ptr<Console4Build> console;
};

TEST_F(ConsoleTest, StartsHiddenWithTheWindowInsideTheMargins) {
  EXPECT_FALSE(console->IsVisible());
  // A margin of 20 on each side leaves 1080 - 40 = 1040 by 1920 - 40 = 1880.
  EXPECT_EQ(console->WindowRect(), (engine::Rect{20, 20, 1040, 1880}));
  EXPECT_TRUE(console->isLimitedCount);
  EXPECT_EQ(console->numMaxCount, 300);
  EXPECT_EQ(console->switchKeyCode, engine::KeyCode::Escape);
  EXPECT_TRUE(console->isEnabledByShakeDevice);
  EXPECT_EQ(console->shakeMagnitude, 3.0f);
  EXPECT_TRUE(engine::Gui::FrameRecords().empty()) << "a hidden console draws nothing";
}

TEST_F(ConsoleTest, KeepsTheNewestMessagesUpToTheCap) {
  for (int i = 1; i <= 300; ++i) engine::Log::Info("message " + std::to_string(i));
  ASSERT_EQ(console->CatchedLogs().size(), 300u);
  engine::Log::Info("message 301");
  auto logs = console->CatchedLogs();
  ASSERT_EQ(logs.size(), 300u);
  EXPECT_EQ(logs.front().Message, "message 2");
  EXPECT_EQ(logs.back().Message, "message 301");

  // Lowering the cap takes effect with the next message: 302 arrives, and only 298 to 302 remain.
  console->numMaxCount = 5;
  engine::Log::Info("message 302");
  logs = console->CatchedLogs();
  ASSERT_EQ(logs.size(), 5u) << "one range removal brings it down to the new cap";
  EXPECT_EQ(logs.front().Message, "message 298");

  // numMaxCount is still 5 here, but no longer applies: the 5 kept messages and 10 new ones make
  // 15.
  console->isLimitedCount = false;
  for (int i = 0; i < 10; ++i) engine::Log::Info("more");
  EXPECT_EQ(console->CatchedLogs().size(), 15u);
}

TEST_F(ConsoleTest, KeepsTypesAndTracesAndListensOnlyWhileEnabled) {
  engine::Log::WriteWithTrace(engine::LogType::Error, "bad", "trace");
  engine::Log::Warning("hmm");
  // A line logged while the console is disabled is lost to it, not delivered late, so the count
  // below stays at 2.
  console->SetEnabled(false);
  engine::Log::Info("unheard");
  console->SetEnabled(true);
  const auto logs = console->CatchedLogs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].Type, engine::LogType::Error);
  EXPECT_EQ(logs[0].StackTrace, "trace");
  EXPECT_EQ(logs[1].Type, engine::LogType::Warning);
}

TEST_F(ConsoleTest, TheWindowShowsEachMessageInItsTypesColour) {
  engine::Log::Info("info");
  engine::Log::Warning("warning");
  engine::Log::WriteWithTrace(engine::LogType::Error, "error", "not shown");
  engine::Log::Exception("exception");
  engine::Log::Assert("assert");
  // The five lines were logged while the window was hidden, so this also shows that a hidden
  // console collects.
  console->SetVisible(true);
  player.RunFrames(1);

  const auto window = Find(GuiElement::Window, "Console");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->windowId, Console4Build::kWindowId);
  EXPECT_EQ(window->rect, console->WindowRect());
  const auto clear = Find(GuiElement::Button, "Clear");
  ASSERT_TRUE(clear);
  EXPECT_EQ(clear->tooltip, "Clear the contents of the console.");
  EXPECT_EQ(clear->rect.height, 40) << "the button style's fixed height";
  const auto collapse = Find(GuiElement::Toggle, "Collapse");
  ASSERT_TRUE(collapse);
  EXPECT_EQ(collapse->tooltip, "Hide repeated messages.");
  EXPECT_LT(collapse->rect.width, clear->rect.width) << "Collapse keeps its own width";
  // Collapse ends at the window's right edge less its padding, which places it last in the row
  // after Clear.
  EXPECT_FLOAT_EQ(collapse->rect.x + collapse->rect.width,
                  window->rect.x + window->rect.width - engine::Gui::Skin().window.padding.right);
  ASSERT_EQ(Records(GuiElement::DragArea).size(), 1u);
  // The strip is recorded at its nominal width of 10000, not cut to the 1040 of the window; only
  // its height of 20 limits where a drag can start.
  EXPECT_EQ(Records(GuiElement::DragArea)[0].rect,
            (engine::Rect{window->rect.x, window->rect.y, 10000, 20}));

  const auto labels = Records(GuiElement::Label);
  ASSERT_EQ(labels.size(), 5u);
  const engine::Color red{1, 0, 0, 1}, white{1, 1, 1, 1}, yellow{1, 0.92f, 0.016f, 1};
  // In logging order: info, warning, error, exception, assert. Assert shares white with info,
  // while error and exception share red.
  const engine::Color want[] = {white, yellow, red, red, white};
  for (size_t i = 0; i < labels.size(); ++i) {
    EXPECT_EQ(labels[i].contentColor, want[i]) << labels[i].text;
    EXPECT_EQ(labels[i].fontSize, 26);
  }
  EXPECT_EQ(labels[2].text, "error") << "the stack trace is kept but not shown";
  EXPECT_EQ(engine::Gui::ContentColor(), white) << "the colour returns to white";
  EXPECT_EQ(engine::Gui::Skin().verticalScrollbar.fixedWidth, 40);
  EXPECT_EQ(engine::Gui::Skin().verticalSlider.fixedWidth, 40);
}

TEST_F(ConsoleTest, AChineseLineIsDrawnInTheGlyphsOfTheDefaultFont) {
  // Attached before the frame runs, because the test reads back the pixels that this frame draws.
  const engine::FrameBuffer::Attachment attachment = engine::FrameBuffer::Attach();
  ASSERT_TRUE(attachment);
  engine::Log::Info("资源加载完成");
  console->SetVisible(true);
  player.RunFrames(1);
  const auto label = Find(GuiElement::Label, "资源加载完成");
  ASSERT_TRUE(label);
  // The label's text lies 2 pixels inside its rectangle, white over the window's grey: each
  // pixel that grey plus the font's own coverage of it (the font library's, not ours).
  const engine::FrameBuffer& fb = engine::FrameBuffer::Instance();
  const int w = fb.Width(), h = fb.Height();
  const int left = static_cast<int>(label->rect.x) + 2, top = static_cast<int>(label->rect.y) + 2;
  const keel::testing::DirectFont font;
  ASSERT_TRUE(font.ok);
  const std::vector<int> coverage = font.FirstLine(w, h, left, top, U"资源加载完成", 26);
  // The frame buffer counts rows from the bottom and the GUI from the top, so GUI row 0 is buffer
  // row h - 1.
  auto at = [&](int x, int y) { return static_cast<int>(fb.GetPixel(x, h - 1 - y).r); };
  // The background is sampled near the label's right edge, far from the six glyphs at its left, so
  // the window's grey isn't written into the test.
  const int grey = at(static_cast<int>(label->rect.x + label->rect.width) - 4, top + 4);
  int ink = 0, wrong = 0;
  for (int y = top; y < top + static_cast<int>(label->rect.height); ++y) {
    for (int x = left; x < static_cast<int>(label->rect.x + label->rect.width); ++x) {
      const int c = coverage[static_cast<size_t>(y) * static_cast<size_t>(w) + x];
      // Counting the font's inked pixels guards against an empty comparison: without glyphs in the
      // reference, a blank label would match it.
      ink += c > 128;
      // Coverage 0 gives the grey and 255 gives white. With a grey of 55, coverage 128 gives 55 +
      // 128 * 200 / 255 = 155; a difference of up to 3 is allowed for rounding.
      wrong += std::abs(at(x, y) - (grey + c * (255 - grey) / 255)) > 3;
    }
  }
  EXPECT_GT(ink, 6 * 40) << "six characters of ink";
  EXPECT_EQ(wrong, 0) << "no pixel differs from the font's glyphs (a '?' would)";
}

TEST_F(ConsoleTest, CollapseHidesRunsOfEqualMessages) {
  // The last "same" follows "other", so it starts a new run and must stay visible: only neighbours
  // are compared, not the whole list.
  for (const char* m : {"same", "same", "same", "other", "same"}) engine::Log::Info(m);
  console->SetVisible(true);
  player.RunFrames(1);
  EXPECT_EQ(Labels(), (std::vector<std::string>{"same", "same", "same", "other", "same"}));

  const auto collapse = Find(GuiElement::Toggle, "Collapse");
  ASSERT_TRUE(collapse);
  EXPECT_FALSE(collapse->on);
  Click(*collapse);
  EXPECT_TRUE(console->IsCollapse());
  EXPECT_EQ(Labels(), (std::vector<std::string>{"same", "other", "same"}));
  EXPECT_EQ(console->CatchedLogs().size(), 5u) << "collapsing hides, it does not drop";
}

TEST_F(ConsoleTest, ClearEmptiesTheListButNotTheLogFile) {
  keel::testing::TempDir dir("console-clear");
  dir.Write("package/assets/readme.txt", "");
  engine::Application::Configure(dir / "package", dir / "persistent");
  auto manager = engine::SceneObject::Create("LogRoot")->AddComponent<LogManager>();
  engine::Log::Info("kept in the file");
  console->SetVisible(true);
  player.RunFrames(1);
  ASSERT_EQ(Labels(), (std::vector<std::string>{"kept in the file"}));

  const auto clear = Find(GuiElement::Button, "Clear");
  ASSERT_TRUE(clear);
  Click(*clear);
  EXPECT_TRUE(console->CatchedLogs().empty());
  EXPECT_TRUE(Labels().empty());
  // Compares the whole file, so a line logged by anything else between the manager's creation and
  // this read would fail the test.
  EXPECT_EQ(keel::testing::ReadFile(manager->FilePath()),
            std::string(LogManager::kHeader) + "kept in the file\n");
  // The player belongs to the fixture and outlives dir, so the manager is destroyed, and a frame
  // run, while its folder is still in scope.
  manager->GetSceneObject().Destroy();
  player.RunFrames(1);
}

TEST_F(ConsoleTest, TheSwitchKeyTogglesAndAShakeOnlyOpens) {
  engine::Input::PressKey(engine::KeyCode::Escape);
  player.RunFrames(1);
  EXPECT_TRUE(console->IsVisible());
  engine::Input::ReleaseKey(engine::KeyCode::Escape);
  player.RunFrames(1);
  EXPECT_TRUE(console->IsVisible()) << "only the press toggles";
  engine::Input::PressKey(engine::KeyCode::Escape);
  player.RunFrames(1);
  EXPECT_FALSE(console->IsVisible());

  // The threshold is held against the sum of squares, not the length: {0, 2, 0} has length 2,
  // below 3, yet opens because 4 is above 3.
  struct Case {
    engine::Vector3 acceleration;
    bool opens;
  };
  const Case cases[] = {
      {{1, 1, 1}, false},           // exactly 3: not above the threshold
      {{0, 0, 1.7320508f}, false},  // 2.99999...
      {{1, 1, 1.01f}, true},        // 3.0201
      {{0, 2, 0}, true},            // 4
      {{-1.8f, 0, 0}, true},        // 3.24, any direction
  };
  for (const Case& c : cases) {
    console->SetVisible(false);
    engine::Input::SetAcceleration(c.acceleration);
    player.RunFrames(1);
    EXPECT_EQ(console->IsVisible(), c.opens)
        << c.acceleration.x << " " << c.acceleration.y << " " << c.acceleration.z;
    // Returning to rest must change nothing: an opened console stays open and a hidden one stays
    // hidden.
    engine::Input::SetAcceleration({0, 0, 0});
    player.RunFrames(1);
    EXPECT_EQ(console->IsVisible(), c.opens) << "a shake never closes";
  }
  console->isEnabledByShakeDevice = false;
  console->SetVisible(false);
  // The sum of squares is 25, far above the threshold, so only the switch can be keeping the
  // console hidden.
  engine::Input::SetAcceleration({0, 5, 0});
  player.RunFrames(1);
  EXPECT_FALSE(console->IsVisible());
}

TEST_F(ConsoleTest, DraggingTheTitleStripMovesTheWindow) {
  console->SetVisible(true);
  player.RunFrames(1);
  const engine::Rect before = console->WindowRect();
  const float h = static_cast<float>(engine::Screen::Height());
  // Press inside the strip, move while held, release.
  engine::Input::MoveMouse({before.x + 200, h - (before.y + 10)});
  engine::Input::PressMouse(0);
  // NextFrame puts the press, the move and the release in separate input frames, so that the
  // window sees the pointer travel while held.
  engine::Input::NextFrame();
  engine::Input::MoveMouse({before.x + 230, h - (before.y + 50)});
  engine::Input::NextFrame();
  engine::Input::ReleaseMouse(0);
  player.RunFrames(3);
  const engine::Rect after = console->WindowRect();
  EXPECT_FLOAT_EQ(after.x, before.x + 30);
  EXPECT_FLOAT_EQ(after.y, before.y + 40);
  EXPECT_EQ(after.width, before.width);
  EXPECT_EQ(Find(GuiElement::Window, "Console")->rect, after);
}

TEST_F(ConsoleTest, TheMessageListScrollsWhenItIsLongerThanTheView) {
  // 200 messages stay under the default cap of 300, and at 26 px a line they need at least 5200
  // px, more than the whole screen.
  for (int i = 0; i < 200; ++i) engine::Log::Info("line " + std::to_string(i));
  console->SetVisible(true);
  player.RunFrames(1);
  ASSERT_EQ(Records(GuiElement::Scrollbar).size(), 1u) << "200 lines of 26 px overflow the view";
  EXPECT_EQ(Records(GuiElement::Scrollbar)[0].rect.width, 40);
  const GuiRecord view = Records(GuiElement::ScrollView).at(0);
  const auto labels = Records(GuiElement::Label);
  ASSERT_EQ(labels.size(), 200u);
  EXPECT_TRUE(labels.front().Visible());
  // Clipped labels are recorded too, which is why all 200 are counted above and Visible() tells
  // them apart.
  EXPECT_FALSE(labels.back().Visible()) << "clipped by the view";

  const float h = static_cast<float>(engine::Screen::Height());
  const float x = view.rect.x + 100, y = view.rect.y + 400;
  engine::Input::MoveMouse({x, h - y});
  engine::Input::PressMouse(0);
  engine::Input::NextFrame();
  engine::Input::MoveMouse({x, h - (y - 300)});  // drag up by 300 px
  engine::Input::NextFrame();
  engine::Input::ReleaseMouse(0);
  player.RunFrames(3);
  EXPECT_FLOAT_EQ(console->ScrollPosition().y, 300);
  // labels holds copies from before the drag, so the first line can be compared with its old
  // position.
  EXPECT_FLOAT_EQ(Records(GuiElement::Label).front().rect.y, labels.front().rect.y - 300);
}

// The game's worker threads log too (network completions): the console and the file take their
// lines while the main thread draws.
TEST_F(ConsoleTest, LinesFromOtherThreadsArriveWhileFramesRun) {
  keel::testing::TempDir dir("console-threads");
  dir.Write("package/assets/readme.txt", "");
  engine::Application::Configure(dir / "package", dir / "persistent");
  auto manager = engine::SceneObject::Create("LogRoot")->AddComponent<LogManager>();
  console->SetVisible(true);
  // The worker's 400 lines exceed the default cap of 300, so it is raised before the thread
  // starts.
  console->numMaxCount = 1000;
  // ForCurrentGame ties the worker's lambda to this game, in whose console and file its lines are
  // expected.
  std::thread worker(engine::ForCurrentGame([] {
    for (int i = 0; i < 400; ++i) engine::Log::Info("from a worker");
  }));
  for (int i = 0; i < 20; ++i) player.RunFrames(1);
  worker.join();
  // Lines may arrive after the last frame of the loop, so one more frame after join() is needed
  // for the labels to show all 400.
  player.RunFrames(1);
  EXPECT_EQ(console->CatchedLogs().size(), 400u);
  EXPECT_EQ(Labels().size(), 400u);
  // The lines are identical, so the comparison catches lost, doubled or interleaved ones in the
  // file.
  std::string want = LogManager::kHeader;
  for (int i = 0; i < 400; ++i) want += "from a worker\n";
  EXPECT_EQ(keel::testing::ReadFile(manager->FilePath()), want);
  manager->GetSceneObject().Destroy();
  player.RunFrames(1);
}

}  // namespace
}  // namespace storage
