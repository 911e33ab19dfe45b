// The frame's clock, as components read it. Inside FixedUpdate, DeltaTime() is the fixed step.
#pragma once

#include <cstdint>

namespace engine {

class Time {
 public:
  static double time();               // game time at the start of this frame
  static double deltaTime();          // game time since the previous frame
  static double unscaledTime();
  static double unscaledDeltaTime();
  static double realtimeSinceStartup();  // clock time since the player started, now
  static double fixedDeltaTime();
  static double fixedTime();
  static int64_t frameCount();
  static double timeScale();
  static void SetTimeScale(double scale);
};

}  // namespace engine
