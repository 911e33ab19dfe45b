// Input: keys, mouse buttons and position, touches and acceleration, as the frame sees them.
//
// Nothing here reads a device. Input is fed (by tests, a window, a recorded script) through the
// Press / Release / Touch... calls; what is fed takes effect at the input step of the next
// frame (the player's platform step), so a key pressed before frame N is "down" throughout
// frame N and "held" from then on. NextFrame() starts a new group: what is fed after it takes
// effect one frame later, which is how a tap (press, then release) is spelled in one go.
// A touch that begins and ends in the same group ends a frame later, so its Began is seen.
//
// Besides the held state, a frame sees what happened during it: the wheel's scrolling
// (summed) and the text typed (in the order typed, '\b' for each erase and '\n' for each
// Return, as text fields read it).
//
// After the state advances, the input step runs the pointer dispatchers (the UI event system),
// so pointer raycasts happen before Start, Update and LateUpdate of that frame.
// The input step installs itself on the running player at the first use. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Math.h"

namespace engine {

enum class KeyCode : int {
  None = 0,
  Backspace = 8,
  Tab = 9,
  Return = 13,
  Escape = 27,
  Space = 32,
  Alpha0 = 48,
  Alpha1,
  Alpha2,
  Alpha3,
  Alpha4,
  Alpha5,
  Alpha6,
  Alpha7,
  Alpha8,
  Alpha9,
  A = 97,
  B,
  C,
  D,
  E,
  F,
  G,
  H,
  I,
  J,
  K,
  L,
  M,
  N,
  O,
  P,
  Q,
  R,
  S,
  T,
  U,
  V,
  W,
  X,
  Y,
  Z,
  Delete = 127,
  UpArrow = 273,
  DownArrow = 274,
  RightArrow = 275,
  LeftArrow = 276,
  F1 = 282,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  Menu = 319,
  Mouse0 = 323,
  Mouse1 = 324,
  Mouse2 = 325,
};

enum class TouchPhase : int { Began = 0, Moved = 1, Stationary = 2, Ended = 3, Canceled = 4 };

struct Touch {
  int fingerId = 0;
  Vector2 position;
  Vector2 deltaPosition;
  TouchPhase phase = TouchPhase::Began;
  int tapCount = 1;
};

class Input {
 public:
  // ---- reading, as of the current frame ----
  static bool GetKey(KeyCode key);
  static bool GetKeyDown(KeyCode key);
  static bool GetKeyUp(KeyCode key);
  static bool AnyKey();
  static bool AnyKeyDown();
  // Buttons 0 (left/primary), 1 (right), 2 (middle). Others read false.
  static bool GetMouseButton(int button);
  static bool GetMouseButtonDown(int button);
  static bool GetMouseButtonUp(int button);
  // Pixels from the bottom-left corner of the screen.
  static Vector2 MousePosition();
  static int TouchCount();
  // IndexOutOfRangeError when `index` is not below TouchCount().
  static Touch GetTouch(int index);
  static std::vector<Touch> Touches();
  static Vector3 Acceleration();
  // The wheel's movement in this frame, in notches: y > 0 away from the user (scroll up).
  static Vector2 MouseScrollDelta();
  // UTF-8 text typed in this frame: committed characters (from keys or an input method),
  // '\b' for an erase of the character before the caret, '\n' for Return.
  static const std::string& InputString();
  // The first mouse button or the first touch went down in this frame.
  static bool PrimaryPointerDown();

  // ---- feeding, for the next frame ----
  static void PressKey(KeyCode key);
  static void ReleaseKey(KeyCode key);
  static void MoveMouse(Vector2 position);
  static void PressMouse(int button = 0);
  static void ReleaseMouse(int button = 0);
  // A mouse click at `position`: moved and pressed in one frame, released in the next.
  static void Tap(Vector2 position);
  static void BeginTouch(int fingerId, Vector2 position);
  static void MoveTouch(int fingerId, Vector2 position);
  static void EndTouch(int fingerId);
  static void CancelTouch(int fingerId);
  static void SetAcceleration(Vector3 acceleration);
  // Wheel movement in notches, added to what the frame sees.
  static void ScrollMouse(Vector2 delta);
  // Text typed (as InputString reads it), appended to what the frame sees. ArgumentError for
  // text that is not valid UTF-8.
  static void TypeText(std::string_view utf8);
  // What is fed from now on takes effect one frame after what was fed before.
  static void NextFrame();
  // True while fed input waits for a frame.
  static bool HasPending();

  // ---- the input step ----
  // Runs after the state has advanced, each frame (the UI event system). Returns an id.
  static int AddPointerDispatcher(std::function<void()> fn);
  static void RemovePointerDispatcher(int id);
  // Installs the input step on the running player if it has none yet. Feeding and reading do
  // this themselves, and a new player starts with nothing held.
  static void Attach();
  // Advances the state to a new frame: what the input step does (exposed for tests of the
  // state machine without a player).
  static void BeginFrame();
};

}  // namespace engine
