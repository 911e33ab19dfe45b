// What the window's events become for the game: pointer and keys in engine::Input, focus and
// pause events, the quit, and the screen's size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/io/Application.h"
#include "engine/tests/UiTestSupport.h"
#include "engine/ui/Button.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Image.h"
#include "engine/window/WindowEventRouter.h"

namespace engine {
namespace {

using testing_support::MakeRect;
using K = WindowEventKind;

// The meaning of the numbers depends on the kind: x and y are a window position, a new size for
// Resized or the scroll amount for Wheel, and code is a mouse button, a KeyCode or the window
// system's finger id.
WindowEvent Ev(K kind, float x = 0, float y = 0, int64_t code = 0) {
  WindowEvent e;
  e.kind = kind;
  e.x = x;
  e.y = y;
  e.code = code;
  return e;
}

WindowEvent Typed(std::string text) {
  WindowEvent e = Ev(K::Text);
  e.text = std::move(text);
  return e;
}

// Logs the callbacks as words in one list, so a test can check their order and that repeats are
// dropped.
class AppEvents : public Component {
  KEEL_OBJECT(AppEvents, Component)
 public:
  std::vector<std::string> seen;
  void OnApplicationFocus(bool f) override { seen.push_back(f ? "focus" : "blur"); }
  void OnApplicationPause(bool p) override { seen.push_back(p ? "pause" : "resume"); }
};

// A 200 x 400 screen in a window of half its size.
class WindowEvents : public testing_support::UiTest {
 protected:
  WindowEvents() { Screen::SetResolution(200, 400); }
};

TEST_F(WindowEvents, AClickInTheWindowClicksTheButtonUnderItOnTheScreen) {
  auto canvas = SceneObject::Create("Canvas", true);
  canvas->AddComponent<Canvas>();
  // A button of 40 x 20 screen pixels whose centre is 50 px right of the screen's centre.
  auto o = MakeRect("B", canvas.get(), {40, 20}, {50, 0});
  o->AddComponent<Image>();
  int clicks = 0;
  o->AddComponent<Button>()->onClick.AddListener([&] { ++clicks; });
  WindowEventRouter router(100, 200, false);
  // Window pixel (75, 100) is screen point (151, 199): inside the button.
  router.Route({Ev(K::MouseDown, 75, 100, 0), Ev(K::MouseUp, 75, 100, 0)});
  // Both events were routed together, but a release that would share a frame with its press is
  // held back, so it takes a second frame to arrive.
  player.RunFrames(1);
  EXPECT_TRUE(Input::GetMouseButtonDown(0));
  EXPECT_FALSE(Input::GetMouseButtonUp(0)) << "a press is seen a frame before its release";
  // The pixel's centre is mapped, then y is flipped: 75.5 * 2 = 151 and 400 - 100.5 * 2 = 199.
  EXPECT_EQ(Input::MousePosition(), (Vector2{151, 199}));
  player.RunFrames(1);
  EXPECT_TRUE(Input::GetMouseButtonUp(0));
  EXPECT_EQ(clicks, 1);
  // Outside the button (window x 95 is screen x 191): no click.
  router.Route({Ev(K::MouseDown, 95, 100, 0), Ev(K::MouseUp, 95, 100, 0)});
  // The button spans screen x 130 to 170, so 191 misses it; two frames are run to let the release
  // through as well.
  player.RunFrames(2);
  EXPECT_EQ(clicks, 1);
}

TEST_F(WindowEvents, KeysReachInputAndEditingKeysAreTypedToo) {
  WindowEventRouter router(100, 200, false);
  WindowEvent repeat = Ev(K::KeyDown, 0, 0, static_cast<int64_t>(KeyCode::Backspace));
  repeat.repeat = true;
  router.Route({Ev(K::KeyDown, 0, 0, static_cast<int64_t>(KeyCode::Escape)),
                Ev(K::KeyUp, 0, 0, static_cast<int64_t>(KeyCode::Escape)), Typed("h你"),
                Ev(K::KeyDown, 0, 0, static_cast<int64_t>(KeyCode::Backspace)), repeat,
                Ev(K::KeyDown, 0, 0, static_cast<int64_t>(KeyCode::Return))});
  // The Escape release waits for the next frame, and everything routed behind it waits too, which
  // keeps the typed text in order.
  player.RunFrames(1);
  EXPECT_TRUE(Input::GetKeyDown(KeyCode::Escape));
  EXPECT_FALSE(Input::GetKeyUp(KeyCode::Escape));
  EXPECT_EQ(Input::InputString(), "");
  player.RunFrames(1);
  EXPECT_TRUE(Input::GetKeyUp(KeyCode::Escape));
  EXPECT_EQ(Input::InputString(), "h你\b\b\n") << "a held Backspace erases again";
  EXPECT_TRUE(Input::GetKey(KeyCode::Backspace));
  player.RunFrames(1);
  EXPECT_EQ(Input::InputString(), "");
}

TEST_F(WindowEvents, FocusMinimiseAndCloseReachTheGameOnce) {
  auto events = SceneObject::Create("App")->AddComponent<AppEvents>();
  player.RunFrames(1);
  WindowEventRouter router(100, 200, false);
  // The window counts as focused at the start, so the first FocusGained adds nothing, and each
  // doubled event is reported once. Minimising after the focus is lost adds only the pause.
  router.Route({Ev(K::FocusGained), Ev(K::FocusLost), Ev(K::FocusLost), Ev(K::Minimized),
                Ev(K::Minimized), Ev(K::Restored), Ev(K::Restored), Ev(K::FocusGained)});
  EXPECT_EQ(events->seen, (std::vector<std::string>{"blur", "pause", "resume", "focus"}));
  EXPECT_FALSE(Application::IsQuitRequested());
  router.Route({Ev(K::Close), Ev(K::Close)});
  EXPECT_TRUE(Application::IsQuitRequested());
  EXPECT_EQ(Application::QuitExitCode(), 0);
  EXPECT_FALSE(player.Step()) << "the frame after a close is the last";
}

TEST_F(WindowEvents, ANewWindowSizeLetterboxesOrResizesTheScreen) {
  int resized = 0;
  Screen::AddResizeListener([&] { ++resized; });
  {
    WindowEventRouter letterbox(100, 200, false);
    // The screen fits at min(300 / 200, 200 / 400) = 0.5, a 100 x 200 picture, which leaves (300 -
    // 100) / 2 = 100 pixels of bar on each side.
    letterbox.Route({Ev(K::Resized, 300, 200)});
    EXPECT_EQ(Screen::Width(), 200);
    EXPECT_EQ(Screen::Height(), 400);
    EXPECT_EQ(resized, 0);
    EXPECT_EQ(letterbox.CurrentViewport(), (Viewport{100, 0, 100, 200}));
    EXPECT_TRUE(letterbox.TakeRedraw());
    EXPECT_FALSE(letterbox.TakeRedraw());
    // The pointer maps through the bars: window x 150 is the screen's middle.
    letterbox.Route({Ev(K::MouseMove, 149.5f, 99.5f)});
    player.RunFrames(1);
    // Half a pixel is added before the bar is taken off: (149.5 + 0.5 - 100) * 2 = 100.
    EXPECT_EQ(Input::MousePosition(), (Vector2{100, 200}));
  }
  // The screen follows at the scale the window opened with: half.
  WindowEventRouter follows(100, 200, true);
  EXPECT_EQ(resized, 0) << "the window opened with the screen's shape";
  // At the fixed scale of 0.5 the screen becomes 300 / 0.5 by 200 / 0.5, so the picture fills the
  // window without bars.
  follows.Route({Ev(K::Resized, 300, 200)});
  EXPECT_EQ(Screen::Width(), 600);
  EXPECT_EQ(Screen::Height(), 400);
  EXPECT_EQ(resized, 1);
  EXPECT_EQ(follows.CurrentViewport(), (Viewport{0, 0, 300, 200}));
  follows.Route({Ev(K::Resized, 300, 200)});
  EXPECT_EQ(resized, 1) << "the same size again is no resize";
}

TEST_F(WindowEvents, TouchesGetTheLowestFreeFingerIdsAndTheWheelScrolls) {
  WindowEventRouter router(100, 200, false);
  router.Route(
      {Ev(K::FingerDown, 10, 10, 7001), Ev(K::FingerDown, 20, 20, 9002), Ev(K::Wheel, 0, 2)});
  player.RunFrames(1);
  ASSERT_EQ(Input::TouchCount(), 2);
  EXPECT_EQ(Input::GetTouch(0).fingerId, 0);
  EXPECT_EQ(Input::GetTouch(1).fingerId, 1);
  // Touches map without the half-pixel shift the mouse gets: 20 * 2 = 40 and 400 - 20 * 2 = 360.
  EXPECT_EQ(Input::GetTouch(1).position, (Vector2{40, 360}));
  EXPECT_EQ(Input::MouseScrollDelta(), (Vector2{0, 2}));
  router.Route({Ev(K::FingerUp, 10, 10, 7001), Ev(K::FingerMove, 30, 20, 9002)});
  player.RunFrames(1);
  EXPECT_EQ(Input::MouseScrollDelta(), (Vector2{0, 0}));
  router.Route({Ev(K::FingerDown, 50, 50, 1234)});
  player.RunFrames(1);
  ASSERT_EQ(Input::TouchCount(), 2);
  // The touch that stayed comes first although its id is higher: the list follows the order of
  // touching, not fingerId.
  EXPECT_EQ(Input::GetTouch(0).fingerId, 1);
  EXPECT_EQ(Input::GetTouch(0).phase, TouchPhase::Stationary);
  EXPECT_EQ(Input::GetTouch(1).fingerId, 0) << "the freed id is taken again";
  EXPECT_EQ(Input::GetTouch(1).phase, TouchPhase::Began);
}

TEST_F(WindowEvents, OneBadEventDoesNotLoseTheOthers) {
  WindowEventRouter router(100, 200, false);
  // 0xFF cannot occur in UTF-8, so that text is dropped, while the Space press behind it still
  // arrives.
  router.Route({Typed("\xff"), Ev(K::MouseDown, 0, 0, 5),
                Ev(K::KeyDown, 0, 0, static_cast<int64_t>(KeyCode::Space))});
  player.RunFrames(1);
  EXPECT_TRUE(Input::GetKeyDown(KeyCode::Space));
  EXPECT_EQ(Input::InputString(), "");
}

}  // namespace
}  // namespace engine
