#include "app/RunCommand.h"

#include <fmt/format.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <iostream>

#include "app/Exports.h"
#include "app/TerminalProgress.h"
#include "app/Types.h"
#include "engine/assets/Resources.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/framebuffer/FrameBuffer.h"
#include "engine/io/Application.h"
#include "engine/player/Player.h"

namespace keel::app {
namespace {

volatile std::sig_atomic_t gInterrupted = 0;

// The longest frame so far; printed by the exit handler, which also runs when the scripts end
// the process from inside a frame.
struct LongestFrame {
  std::chrono::steady_clock::time_point start;
  double longestMs = 0;
  int64_t frame = 0;
  int64_t frames = 0;
};
LongestFrame gLongest;

void PrintLongestFrame() {
  std::fprintf(stderr, "keel: longest frame %.1f ms (frame %lld of %lld)\n", gLongest.longestMs,
               static_cast<long long>(gLongest.frame), static_cast<long long>(gLongest.frames));
}

void OnInterrupt(int) {
  gInterrupted = 1;
}

}  // namespace

int Run(const RunOptions& options) {
  try {
    engine::Application::Configure(options.package, options.persistent);
  } catch (const engine::Exception& e) {
    // A package that does not open, a folder that cannot be made, an unknown platform: all
    // are what the command line asked for.
    std::cerr << "keel: " << e.what() << "\n";
    return 2;
  }
  try {
    engine::ApplyScreenSettings();
  } catch (const engine::Exception& e) {
    std::cerr << "keel: " << e.what() << "\n";
    return 2;
  }
  RegisterAllTypes();
  ListAllExports();
  // Scene documents may name assets; the first scene is read before any asset call.
  engine::InstallAssetResolver();

  engine::Player player(engine::PlayerOptions{.realClock = !options.unpaced});
  TerminalProgress progress(stderr, stdin, options.yes);
  player.AddStep(engine::PlayerStep::EndOfFrame, [&progress] { progress.Frame(); });
  if (options.longestFrame) {
    player.AddStep(engine::PlayerStep::Platform,
                   [] { gLongest.start = std::chrono::steady_clock::now(); });
    player.AddStep(engine::PlayerStep::EndOfFrame, [] {
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                  gLongest.start)
                            .count();
      ++gLongest.frames;
      if (ms > gLongest.longestMs) {
        gLongest.longestMs = ms;
        gLongest.frame = gLongest.frames;
      }
    });
    std::atexit(PrintLongestFrame);
  }
  // Ctrl-C ends the run like a quit from the application: the quit events still reach the
  // components. The handler only sets a flag; the player's platform step turns it into a quit.
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  player.AddStep(engine::PlayerStep::Platform, [] {
    if (gInterrupted && !engine::Application::IsQuitRequested()) {
      engine::Log::Info("keel: interrupted, quitting");
      engine::Application::Quit(130);
    }
  });

  if (options.screenshotFrame)
    engine::FrameBuffer::WritePngAt(*options.screenshotFrame, options.screenshotPath);

  if (!player.LoadFirstScene()) {
    std::cerr << "keel: no first scene in " << options.package << "\n";
    return 1;
  }

  const double start = player.GetClock().Now();
  int ran = 0;
  if (options.frames) {
    ran = player.RunFrames(*options.frames);
  } else if (options.seconds) {
    ran = player.RunFor(*options.seconds);
  } else {
    ran = player.RunUntilQuit();
  }
  const double elapsed = player.GetClock().Now() - start;
  const bool quit = player.HasQuit();
  std::cerr << fmt::format("keel: {} frames in {:.2f} s{}\n", ran, elapsed,
                           quit ? ", the application quit" : "");
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  return quit ? engine::Application::QuitExitCode() : 0;
}

}  // namespace keel::app
