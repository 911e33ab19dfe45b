// The screen the player draws to: its size in pixels and density. Headless, so the size is
// whatever the platform (a window, a test, the command line) sets; 1080 x 1920 portrait until
// then. Setting it also sets the parent rectangle of root UI transforms, and tells listeners
// (canvases re-fit themselves). Main thread only.
#pragma once

#include <functional>

namespace engine {

class Screen {
 public:
  static int Width();
  static int Height();
  static float Dpi();
  // Sizes below 1 are an ArgumentOutOfRangeError.
  static void SetResolution(int width, int height);
  static void SetDpi(float dpi);

  static int AddResizeListener(std::function<void()> listener);
  static void RemoveResizeListener(int id);
};

}  // namespace engine
