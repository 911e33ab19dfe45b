// What the window's events mean for the game, and where the screen sits in the window.
//
//   pointer (mouse, touches)  -> engine::Input, in screen coordinates (the UI event system and
//                                the immediate-mode GUI read them there)
//   keys, typed text, wheel   -> engine::Input (Return and Backspace also as typed '\n', '\b',
//                                with the keyboard's repeat, as text fields want them)
//   focus gained / lost       -> the player's focus event (components, then the scripts)
//   minimised / restored      -> the player's pause event, true then false
//   close                     -> an application quit with exit code 0
//   a new window size         -> a new viewport; when the screen follows the window, a new
//                                screen size too (the resize listeners, the canvas scalers)
//
// One poll's events go in as one group of Input's feed; a release of something pressed in the
// same group starts a new group, so every press is seen down for a frame before it comes up
// (a quick click is a click, and a script polling the button sees it held). Touches get small
// finger ids, the lowest free one first, as a phone numbers them. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "engine/window/Viewport.h"
#include "engine/window/WindowBackend.h"

namespace engine {

class WindowEventRouter {
 public:
  // `screenFollows`: the screen takes the window's shape at the scale the window opened with.
  WindowEventRouter(int windowW, int windowH, bool screenFollows);

  // Routes one poll's events, oldest first.
  void Route(const std::vector<WindowEvent>& events);

  // The screen's picture in the window, for the screen's present size.
  Viewport CurrentViewport() const;
  int WindowWidth() const { return windowW_; }
  int WindowHeight() const { return windowH_; }
  bool Minimized() const { return minimized_; }
  // Whether the window lost its pixels since the last call (an expose or a resize).
  bool TakeRedraw();

 private:
  void Resize(int w, int h);
  Vector2 ToScreen(float x, float y, bool pixelCentre) const;
  void BeforeRelease(int64_t key);
  int FingerId(int64_t systemId, bool begin);

  int windowW_;
  int windowH_;
  bool screenFollows_;
  double scale_ = 1;  // window pixels per screen pixel when the screen follows the window
  bool minimized_ = false;
  bool redraw_ = true;
  bool focused_;
  std::set<int64_t> pressedInGroup_;
  std::map<int64_t, int> fingers_;  // the window system's finger id -> the game's
};

}  // namespace engine
