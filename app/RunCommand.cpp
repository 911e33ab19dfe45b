#include "app/RunCommand.h"

#include <fmt/format.h>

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
#include "engine/io/WebRequest.h"
#include "engine/player/Player.h"
#include "engine/window/Window.h"
#include "engine/window/WindowModule.h"

namespace keel::app {
namespace {

volatile std::sig_atomic_t gInterrupted = 0;

void OnInterrupt(int) {
  gInterrupted = 1;
}

#if !defined(__SANITIZE_ADDRESS__)
// The application quit: its components had their quit events (the game session is closed), and
// the process is about to drop everything it holds, so it ends here instead of tearing the game
// down piece by piece (the script state, every scene object, every cache). What the process
// cannot drop is written out first: downloads still running end and take their temp files with
// them, and buffered output is flushed. Sockets close with the process.
[[noreturn]] void LeaveAfterQuit(int code) {
  engine::WebRequest::ShutdownWorker();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}
#endif

}  // namespace

int Run(const RunOptions& options) {
  // Asked for a window where there is no display: say so before anything starts.
  if (options.window) {
    if (std::string reason = engine::MissingDisplayReason(); !reason.empty()) {
      std::cerr << "keel: cannot open a window: " << reason << "\n";
      return 2;
    }
  }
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

  if (options.window) {
    engine::WindowOptions window;
    window.width = options.windowWidth;
    window.height = options.windowHeight;
    window.title = "Keel: " + options.package;
    if (std::string reason = engine::Window::Open(window); !reason.empty()) {
      std::cerr << "keel: cannot open a window: " << reason << "\n";
      return 2;
    }
  }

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
  if (!quit) return 0;
#if !defined(__SANITIZE_ADDRESS__)
  LeaveAfterQuit(engine::Application::QuitExitCode());
#else
  // The sanitizer build tears the game down as before: its leak check needs the whole teardown
  // (it cannot see into the script heap, so what the scripts hold would read as leaked).
  return engine::Application::QuitExitCode();
#endif
}

}  // namespace keel::app
