// What the window module (the shared library keel_window, loaded with dlopen only by a windowed
// run) offers the engine: one window that shows pixels, the platform's events, and an audio
// device.
//
// Why a loaded module and an interface of plain data: the keel executable and every headless
// path must not link or load the window system's libraries (a server or a CI run would pay for
// them at start and need a display to load some of them), so only this header is shared. The
// module implements it with no call back into the engine: it translates what the window system
// says into WindowEvent values, and the engine side (engine/window/Window.h) decides what they
// mean for the game (input, focus, pause, quit, the screen size). Both sides are built by the
// same compiler and standard library in one build, so standard types may cross; the ABI number
// catches a module left over from another build.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/AudioDevice.h"

namespace engine {

inline constexpr int kWindowBackendAbi = 1;
// The module's one exported symbol: WindowBackend* keel_window_create(int abi), null when `abi`
// is not the module's own.
inline constexpr const char* kWindowBackendEntry = "keel_window_create";

struct WindowOpenSpec {
  std::string title;
  int width = 0;  // window pixels
  int height = 0;
  bool resizable = true;
};

enum class WindowEventKind : uint8_t {
  Close,    // the user asked to close the window
  Resized,  // x, y: the new size in pixels
  Exposed,  // the window's pixels were lost and must be drawn again
  FocusGained,
  FocusLost,
  Minimized,
  Restored,
  MouseMove,  // x, y: window pixels from the top-left corner
  MouseDown,  // code: button 0 (primary), 1 (secondary), 2 (middle); x, y as above
  MouseUp,
  Wheel,       // x, y: notches, y > 0 away from the user
  FingerDown,  // code: finger id; x, y: window pixels
  FingerMove,
  FingerUp,
  FingerCancel,
  KeyDown,  // code: an engine::KeyCode value; repeat: held down, not a new press
  KeyUp,
  Text,  // text: committed UTF-8 text (typed, or the input method's result)
};

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::MouseMove;
  float x = 0;
  float y = 0;
  int64_t code = 0;
  bool repeat = false;
  std::string text;
};

// The byte order of a surface's 4-byte pixels in memory (the fourth byte is unused).
enum class PixelOrder : uint8_t { Bgrx, Rgbx };

// The window's pixels for one frame: `height` rows of `pitch` bytes, top row first.
struct WindowSurface {
  uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int pitch = 0;
  PixelOrder order = PixelOrder::Bgrx;
};

// Rows [y0, y1) of the window.
struct RowSpan {
  int y0 = 0;
  int y1 = 0;
};

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;

  // Opens the window and shows it; the reason when it cannot (empty on success).
  virtual std::string Open(const WindowOpenSpec& spec) = 0;
  // Appends every event that arrived since the last call, oldest first.
  virtual void Poll(std::vector<WindowEvent>& out) = 0;
  // The window's pixels, of its present size; valid until Show(). Null pixels when the window
  // cannot be drawn now.
  virtual WindowSurface BeginFrame() = 0;
  // Puts the given rows of the surface on the screen.
  virtual void Show(const std::vector<RowSpan>& spans) = 0;

  // Opens the window system's audio device for the game's mixer (engine/audio/AudioOutput.h);
  // null, with the reason in `error`, when there is none. The device must be destroyed before
  // the module is unloaded.
  virtual std::unique_ptr<AudioDevice> OpenAudioDevice(std::string& error) = 0;
};

}  // namespace engine

extern "C" {
using KeelWindowCreate = engine::WindowBackend* (*)(int abi);
}
