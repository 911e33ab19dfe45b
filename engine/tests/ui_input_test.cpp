/*
 * Checks when fed input becomes visible to the program. Calls that feed keys, pointers, touches,
 * text or the wheel queue their events, and each frame the player runs takes in the next step of
 * that queue. Tests therefore alternate between feeding, running frames and reading, and an
 * assertion made one frame too early or too late sees a different state. The input state is static
 * and shared, not held by a player object.
 */
#include <gtest/gtest.h>

#include "engine/core/Errors.h"
#include "engine/input/Input.h"
#include "engine/tests/UiTestSupport.h"

namespace engine {
namespace {

using testing_support::UiTest;

class InputSteps : public UiTest {};

TEST_F(InputSteps, KeysAreDownInTheirFirstFrameHeldUntilReleasedAndUpOnce) {
  Input::PressKey(KeyCode::Escape);
  EXPECT_FALSE(Input::GetKey(KeyCode::Escape)) << "fed input waits for the next frame";
  player.RunFrames(1);
  EXPECT_TRUE(Input::GetKeyDown(KeyCode::Escape));
  EXPECT_TRUE(Input::GetKey(KeyCode::Escape));
  EXPECT_TRUE(Input::AnyKeyDown());
  player.RunFrames(1);
  EXPECT_FALSE(Input::GetKeyDown(KeyCode::Escape));
  EXPECT_TRUE(Input::GetKey(KeyCode::Escape));
  Input::ReleaseKey(KeyCode::Escape);
  player.RunFrames(1);
  EXPECT_TRUE(Input::GetKeyUp(KeyCode::Escape));
  EXPECT_FALSE(Input::GetKey(KeyCode::Escape));
  // The key-up lasts for a single frame, like the key-down above; after this one nothing of the
  // key is left.
  player.RunFrames(1);
  EXPECT_FALSE(Input::GetKeyUp(KeyCode::Escape));
  EXPECT_FALSE(Input::AnyKey());
}

TEST_F(InputSteps, TapPressesInOneFrameAndReleasesInTheNext) {
  Input::Tap({100, 200});
  player.RunFrames(1);
  EXPECT_TRUE(Input::GetMouseButtonDown(0));
  EXPECT_TRUE(Input::PrimaryPointerDown());
  EXPECT_EQ(Input::MousePosition(), (Vector2{100, 200}));
  EXPECT_FALSE(Input::GetMouseButtonDown(1));
  player.RunFrames(1);
  EXPECT_FALSE(Input::GetMouseButtonDown(0));
  EXPECT_TRUE(Input::GetMouseButtonUp(0));
  EXPECT_FALSE(Input::HasPending());
  // Feeding a button that does not exist is an error, whereas asking about one simply reads as not
  // pressed.
  EXPECT_THROW(Input::PressMouse(3), ArgumentOutOfRangeError);
  EXPECT_FALSE(Input::GetMouseButton(7));
}

TEST_F(InputSteps, TouchesBeginMoveAndEndOverFrames) {
  Input::BeginTouch(3, {10, 10});
  Input::EndTouch(3);  // same frame: the end waits so that the beginning is seen
  player.RunFrames(1);
  // Touches are read by position in the current list, not by the id they were fed with: the touch
  // with id 3 is at index 0.
  ASSERT_EQ(Input::TouchCount(), 1);
  EXPECT_EQ(Input::GetTouch(0).phase, TouchPhase::Began);
  EXPECT_TRUE(Input::PrimaryPointerDown());
  player.RunFrames(1);
  EXPECT_EQ(Input::GetTouch(0).phase, TouchPhase::Ended);
  // An ended touch stays listed for the frame of its end and is gone in the next, after which
  // index 0 is out of range.
  player.RunFrames(1);
  EXPECT_EQ(Input::TouchCount(), 0);
  EXPECT_THROW(Input::GetTouch(0), IndexOutOfRangeError);

  Input::BeginTouch(1, {0, 0});
  Input::NextFrame();
  Input::MoveTouch(1, {5, 7});
  Input::NextFrame();
  // The first frame shows the beginning and the second the move, so the delta is the full step
  // from {0, 0} to {5, 7}. With no new input in the frame after, the touch turns stationary.
  player.RunFrames(2);
  Touch t = Input::GetTouch(0);
  EXPECT_EQ(t.phase, TouchPhase::Moved);
  EXPECT_EQ(t.deltaPosition, (Vector2{5, 7}));
  player.RunFrames(1);
  EXPECT_EQ(Input::GetTouch(0).phase, TouchPhase::Stationary);
  EXPECT_EQ(Input::GetTouch(0).deltaPosition, (Vector2{0, 0}));
  EXPECT_FALSE(Input::PrimaryPointerDown());

  Input::SetAcceleration({0, -1, 0});
  player.RunFrames(1);
  EXPECT_EQ(Input::Acceleration(), (Vector3{0, -1, 0}));
}

TEST(InputPlayers, ANewPlayerStartsWithNothingHeld) {
  {
    // Uses no fixture, because the test needs to control how long each player lives. The first
    // goes away with A still held, and the second must not inherit that from the shared input
    // state.
    Player first;
    Input::PressKey(KeyCode::A);
    first.RunFrames(1);
    EXPECT_TRUE(Input::GetKey(KeyCode::A));
  }
  Player second;
  EXPECT_FALSE(Input::GetKey(KeyCode::A));
  Input::PressKey(KeyCode::B);
  second.RunFrames(1);
  EXPECT_TRUE(Input::GetKeyDown(KeyCode::B)) << "the input step runs on the new player";
}

TEST_F(InputSteps, TypedTextAndTheWheelBelongToTheFrameTheyArriveIn) {
  Input::TypeText("a");
  Input::TypeText("你\b");
  Input::ScrollMouse({0, 1});
  Input::ScrollMouse({0.5f, -3});
  EXPECT_EQ(Input::InputString(), "") << "fed input waits for the next frame";
  player.RunFrames(1);
  EXPECT_EQ(Input::InputString(), "a你\b");
  // Scrolls fed for the same frame add up: 0 + 0.5 across and 1 - 3 = -2 along y. Typed pieces are
  // joined in the order given, and the backspace is passed on as a character.
  EXPECT_EQ(Input::MouseScrollDelta(), (Vector2{0.5f, -2}));
  player.RunFrames(1);
  EXPECT_EQ(Input::InputString(), "");
  EXPECT_EQ(Input::MouseScrollDelta(), (Vector2{0, 0}));
}

TEST_F(InputSteps, TypedTextMustBeUtf8) {
  // The last string starts with a valid letter, so the whole text has to be checked and not just
  // its first byte.
  for (const char* bad : {"\xff", "\xc3", "\xe4\xbd", "\xc0\xaf", "\xed\xa0\x80", "a\x80"}) {
    EXPECT_THROW(Input::TypeText(bad), ArgumentError) << bad;
  }
  Input::TypeText("");  // nothing typed
  // Holds for the refused strings too: a call that throws must leave nothing queued.
  EXPECT_FALSE(Input::HasPending());
  Input::TypeText("\xf0\x9f\x98\x80");  // U+1F600, four bytes
  player.RunFrames(1);
  EXPECT_EQ(Input::InputString(), "\xf0\x9f\x98\x80");
}

}  // namespace
}  // namespace engine
