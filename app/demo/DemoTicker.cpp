/*
 * Two demo components that log the player loop at work. The ticker sets the frame rate in Awake,
 * starts an endless frame task in Start and reports its tick count at quit. The quitter sets a
 * timer that ends the application with its exit code.
 */
#include "app/demo/DemoTicker.h"

#include <fmt/format.h>

#include "engine/core/Log.h"
#include "engine/io/Application.h"
#include "engine/player/Time.h"

namespace keel::app {

void DemoTicker::Awake() {
  // Zero or less leaves the application's frame rate alone, though the log line still prints the
  // field.
  if (targetFrameRate > 0) engine::Application::SetTargetFrameRate(targetFrameRate);
  engine::Log::Info(fmt::format("{}: awake, {} frames per second", Name(), targetFrameRate));
}

void DemoTicker::Start() {
  engine::Log::Info(fmt::format("{}: start at frame {}", Name(), engine::Time::frameCount()));
  StartTask(Tick());
}

engine::FrameTask DemoTicker::Tick() {
  // A period of zero or less would report every frame; one frame is the shortest wait.
  for (;;) {
    if (period > 0) {
      // The wait comes before the count, so with a period of 1.0 the first tick is logged about
      // one second after Start. The field is read again on each round, so a changed period applies
      // from the next wait.
      co_await engine::Seconds(period);
    } else {
      co_await engine::NextFrame();
    }
    ++ticks_;
    engine::Log::Info(fmt::format("{}: tick {}, frame {}, time {:.2f} s", Name(), ticks_,
                                  engine::Time::frameCount(), engine::Time::time()));
  }
}

void DemoTicker::OnApplicationQuit() {
  engine::Log::Info(fmt::format("{}: quit after {} ticks, frame {}, time {:.2f} s", Name(), ticks_,
                                engine::Time::frameCount(), engine::Time::time()));
}

void DemoQuitter::Start() {
  engine::Log::Info(fmt::format("{}: quitting in {:.1f} s", Name(), after));
  Invoke(
      "quit",
      [this] {
        engine::Log::Info(fmt::format("{}: time is up at frame {}, quitting", Name(),
                                      engine::Time::frameCount()));
        engine::Application::Quit(exitCode);
      },
      after);
}

}  // namespace keel::app
