/*
 * Polls conditions against a steady clock, which changes to the system time do not disturb.
 * Eventually is PumpUntil without a step, while RunFramesUntil lets the player's frames fill the
 * time between looks.
 */
#include "engine/testing/Wait.h"

#include <algorithm>
#include <thread>

#include "engine/player/Player.h"

namespace keel::testing {

bool PumpUntil(const std::function<void()>& step, const std::function<bool()>& done,
               std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    if (step) step();
    if (done()) return true;
    // Checked after done, so even a zero limit gets one look.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(pause);
    // The pauses run 100, 200, 400, 800, 1600 and then 2000 microseconds.
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(2));
  }
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return PumpUntil({}, done, limit);
}

bool RunFramesUntil(engine::Player& player, const std::function<bool()>& done,
                    std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline || !player.Step()) return done();
  }
  return true;
}

}  // namespace keel::testing
