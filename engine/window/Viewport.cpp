/*
 * Fits the screen's picture into the window and maps window positions back through that fit.
 */
#include "engine/window/Viewport.h"

#include <algorithm>
#include <cmath>

namespace engine {

Viewport FitViewport(int screenW, int screenH, int windowW, int windowH) {
  if (screenW < 1 || screenH < 1 || windowW < 1 || windowH < 1) return {};
  // The smaller ratio wins: an 800 x 600 screen in a 1000 x 600 window gives min(1.25, 1) = 1, so
  // the picture is 800 wide with x = 100.
  const double scale =
      std::min(static_cast<double>(windowW) / screenW, static_cast<double>(windowH) / screenH);
  Viewport v;
  v.width = std::clamp(static_cast<int>(std::lround(screenW * scale)), 1, windowW);
  v.height = std::clamp(static_cast<int>(std::lround(screenH * scale)), 1, windowH);
  v.x = (windowW - v.width) / 2;
  v.y = (windowH - v.height) / 2;
  return v;
}

Vector2 WindowToScreen(const Viewport& v, int screenW, int screenH, float x, float y) {
  if (v.width < 1 || v.height < 1) return {};
  const float sx =
      (x - static_cast<float>(v.x)) * static_cast<float>(screenW) / static_cast<float>(v.width);
  const float sy =
      (y - static_cast<float>(v.y)) * static_cast<float>(screenH) / static_cast<float>(v.height);
  // Flips y: the picture's top edge maps to screenH.
  return {sx, static_cast<float>(screenH) - sy};
}

}  // namespace engine
