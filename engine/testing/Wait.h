// Waiting in tests: on a condition with a deadline, never for a fixed time. The work waited on
// runs elsewhere (the web and asset workers, socket threads, a child process, a server), so a
// test looks again and again until the condition holds, and gives up at a generous limit that
// only a fault reaches; the limit is the test's failure, not its timing.
//
// Between looks the thread pauses briefly, starting short and growing to a couple of
// milliseconds: a quick answer is seen at once, and a long wait leaves the processor to what is
// being waited on (on a machine of two cores a spinning test takes one of them).
#pragma once

#include <chrono>
#include <functional>

namespace engine {
class Player;
}

namespace keel::testing {

// Calls `step` (what moves the work along: a node's Update, a session's pump; may be empty),
// then looks at `done`, until `done` holds or `limit` passes; true when it held.
bool PumpUntil(const std::function<void()>& step, const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

// Looks at `done` until it holds or `limit` passes; true when it held.
bool Eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs `player`'s frames (on its own clock) until `done` holds, looking before each frame, or
// until `limit` of real time passed or the application quit; true when `done` held. Frames do
// not pause: each one gives the workers their time.
bool RunFramesUntil(engine::Player& player, const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace keel::testing
