// Where the screen's picture sits in the window, and which screen point a window pixel is.
//
// The picture keeps the screen's shape: it is the largest rectangle of that aspect that fits
// the window, centred, with black bars on the two sides that are left over (letterboxing).
// When the screen follows the window, the screen has the window's shape and fills it.
// Window positions count from the top-left corner, y down (the window system's); screen
// positions from the bottom-left corner, y up (the engine's), in screen pixels.
#pragma once

#include "engine/core/Math.h"

namespace engine {

struct Viewport {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  constexpr bool operator==(const Viewport&) const = default;
};

// The screen's picture in a window of `windowW` x `windowH` pixels.
Viewport FitViewport(int screenW, int screenH, int windowW, int windowH);

// The screen point under window position (x, y). Points in the bars lie outside the screen.
Vector2 WindowToScreen(const Viewport& viewport, int screenW, int screenH, float x, float y);

}  // namespace engine
