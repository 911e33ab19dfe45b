// A windowed run: the game's picture in a desktop window, and the window's input and events
// as the game's (see engine/window/WindowEventRouter.h for what each event becomes).
//
// Open() loads the window module (engine/window/WindowModule.h), opens the window and hooks it
// to the running player: each frame's platform step polls the window's events, and the end of
// each frame shows the frame buffer (held attached for as long as the window is open) scaled to
// fit the window (engine/window/FramePresenter.h). Nothing of this runs, and nothing of the
// window system is loaded, unless Open() is called.
//
// The window belongs to the game that opened it and closes when that game ends, or with
// Close(). The window system's events and video are one per process, so one window is open
// in a process at a time. Main thread only.
#pragma once

#include <string>

namespace engine {

class WindowBackend;

struct WindowOptions {
  // Pixels; 0 takes the settings window.width / window.height, whose 0 is half the screen.
  int width = 0;
  int height = 0;
  std::string title = "Keel";
  // The module to load; "" is the one beside the executable.
  std::string modulePath;
};

class Window {
 public:
  // Opens the window on the running player. Returns why it could not (no display, no module,
  // the window system refusing, a window open already, no player), "" on success. The reason
  // is one line.
  static std::string Open(const WindowOptions& options);
  static bool IsOpen();
  // Closes the window; the game goes on without one. Nothing when none is open.
  static void Close();
  // The window's present size in pixels (0 when none is open).
  static int Width();
  static int Height();
  // The open window's module, for the audio device (null when no window is open).
  static WindowBackend* Backend();
};

// Settings: "window.width", "window.height", "window.screen_follows".
void DefineWindowSettings();

}  // namespace engine
