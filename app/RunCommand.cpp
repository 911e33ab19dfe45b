#include "app/RunCommand.h"

#include <fmt/format.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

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
#include "engine/io/WebRequest.h"
#include "engine/player/Player.h"
#include "engine/player/Time.h"
#include "engine/window/Window.h"
#include "engine/window/WindowModule.h"
#include "hotfix/HotFixManager.h"

namespace keel::app {
namespace {

// The signal that asked the run to end (0: none). The handler only stores it; the player's
// platform step turns it into a quit.
volatile std::sig_atomic_t gSignal = 0;

// The longest frame so far; printed by the exit handler, which also runs when the scripts end
// the process from inside a frame, or by the quitting player's own exit (which runs no exit
// handlers).
struct LongestFrame {
  bool wanted = false;
  bool printed = false;
  std::chrono::steady_clock::time_point start;
  double longestMs = 0;
  int64_t frame = 0;
  int64_t frames = 0;
};
LongestFrame gLongest;

void PrintLongestFrame() {
  if (!gLongest.wanted || gLongest.printed) return;
  gLongest.printed = true;
  std::fprintf(stderr, "keel: longest frame %.1f ms (frame %lld of %lld)\n", gLongest.longestMs,
               static_cast<long long>(gLongest.frame), static_cast<long long>(gLongest.frames));
}

void OnSignal(int signal) {
  gSignal = signal;
}

std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// An unattended run whose scripts fail to start would stand behind the progress screen for
// ever: the first start's outcome is watched, and a failure ends the run.
class StartWatch {
 public:
  explicit StartWatch(bool active) : active_(active) {}

  void Frame() {
    if (!active_) return;
    const auto& start = HotFixManager::LastScriptStart();
    if (start.state == HotFixManager::ScriptStartState::NotYet) return;
    active_ = false;  // the first start only: a later restart or reload has its own owner
    if (start.state != HotFixManager::ScriptStartState::Failed) return;
    error_ = start.error;
    engine::Application::Quit(1);
  }
  // The script error that ended the run ("" when none did).
  const std::string& Error() const { return error_; }

 private:
  bool active_;
  std::string error_;
};

#if !defined(__SANITIZE_ADDRESS__)
// The application quit: its components had their quit events (the game session is closed), and
// the process is about to drop everything it holds, so it ends here instead of tearing the game
// down piece by piece (the script state, every scene object, every cache). What the process
// cannot drop is written out first: downloads still running end and take their temp files with
// them, and buffered output is flushed. Sockets close with the process.
[[noreturn]] void LeaveAfterQuit(int code) {
  engine::WebRequest::ShutdownWorker();
  PrintLongestFrame();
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
    gLongest.wanted = true;
    std::atexit(PrintLongestFrame);
  }
  // Ctrl-C and SIGTERM end the run like a quit from the application (the quit events still
  // reach the components), with the shell's code for the signal.
  gSignal = 0;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  player.AddStep(engine::PlayerStep::Platform, [] {
    if (gSignal && !engine::Application::IsQuitRequested()) {
      engine::Log::Info(gSignal == SIGTERM ? "keel: terminated, quitting"
                                           : "keel: interrupted, quitting");
      engine::Application::Quit(128 + gSignal);
    }
  });
  const bool unattended = options.yes || ::isatty(STDIN_FILENO) == 0;
  StartWatch watch(unattended && !options.keepRunning);
  player.AddStep(engine::PlayerStep::EndOfFrame, [&watch] { watch.Frame(); });

  for (const auto& [frame, path] : options.screenshots)
    engine::FrameBuffer::WritePngAt(frame, path);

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
  if (options.prepare && !options.prepare(player)) return 1;

  if (!player.LoadFirstScene()) {
    std::cerr << "keel: no first scene in " << options.package << "\n";
    return 1;
  }

  const double start = player.GetClock().Now();
  const auto realStart = std::chrono::steady_clock::now();
  int ran = 0;
  if (options.frames) {
    ran = player.RunFrames(*options.frames);
  } else if (options.seconds) {
    ran = player.RunFor(*options.seconds);
  } else {
    ran = player.RunUntilQuit();
  }
  const double elapsed = player.GetClock().Now() - start;
  const double realElapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - realStart).count();
  const bool quit = player.HasQuit();
  progress.Finish();
  std::string ending;
  if (!watch.Error().empty()) {
    ending = ", the scripts failed to start";
  } else if (gSignal) {
    ending = gSignal == SIGTERM ? ", terminated (SIGTERM)" : ", interrupted (SIGINT)";
  } else if (quit) {
    ending = ", the application quit";
  }
  if (options.unpaced) {
    std::cerr << fmt::format(
        "keel: {} frames in {:.2f} s of game time (unpaced; {:.2f} s of real "
        "time){}\n",
        ran, elapsed, realElapsed, ending);
  } else {
    std::cerr << fmt::format("keel: {} frames in {:.2f} s{}\n", ran, elapsed, ending);
  }
  const int64_t last = engine::Time::frameCount();
  for (const auto& [frame, path] : options.screenshots) {
    if (frame > last) {
      std::cerr << fmt::format(
          "keel: warning: --screenshot-at {}: the run ended at frame {}, {} "
          "was not written\n",
          frame, last, path);
    }
  }
  if (!watch.Error().empty()) {
    std::cerr << "keel: the scripts failed to start: " << FirstLine(watch.Error())
              << "\nkeel: an unattended run ends here; --keep-running keeps it going\n";
  }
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
