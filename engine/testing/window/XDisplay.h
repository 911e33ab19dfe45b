// A display of its own for a window test: a virtual X server (Xvfb) that the test starts and
// stops, the outside tools a person's input and a screenshot come from (xdotool, ImageMagick's
// import), and the window manager's close request.
//
// Xvfb picks a free display number itself (-displayfd) and writes it once it accepts
// connections, so the test waits for that line, not for a time; a machine without Xvfb, the
// tools or a display still runs the tests, because each brings its own server.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace keel::testing {

class XDisplay {
 public:
  // Starts Xvfb with one screen of `width` x `height` x 24; throws std::runtime_error when it
  // does not come up within a few seconds.
  explicit XDisplay(int width = 1024, int height = 1024);
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // ":N", for DISPLAY.
  const std::string& Name() const { return name_; }

  struct ToolResult {
    int exitCode = -1;
    std::string out;
  };
  // Runs an outside tool (xdotool, import, ...) on this display and waits for it (killed after
  // `limit`).
  ToolResult Run(const std::vector<std::string>& argv,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) const;
  // Runs xdotool with `args`; fails the test when it fails.
  std::string Xdotool(const std::vector<std::string>& args) const;

  // The visible window of process `pid` ("" when none appeared within `limit`).
  std::string WaitForWindow(
      pid_t pid, std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) const;

  struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // top row first
    struct Pixel {
      int r, g, b;
    };
    Pixel At(int x, int y) const;
  };
  // What the window shows, read from the X server; empty when it cannot be read.
  Image Capture(const std::string& window) const;

  // Asks the window to close, as a window manager does when its close button is clicked
  // (WM_DELETE_WINDOW). False when the request could not be sent.
  bool RequestClose(const std::string& window) const;

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// True when the window tests' programs (Xvfb, xdotool, import) are installed.
bool XToolsAvailable();

}  // namespace keel::testing
