// `keel run PACKAGE PERSISTENT`: the player on an application package, on the real clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace keel::app {

struct RunOptions {
  std::string package;     // a folder or a zip file
  std::string persistent;  // created when missing
  std::optional<int> frames;
  std::optional<double> seconds;
  // --screenshot-at N FILE: the frame buffer of frame N, as PNG.
  std::optional<int64_t> screenshotFrame;
  std::string screenshotPath;
  bool yes = false;      // --yes: answer the update's question with yes
  bool unpaced = false;  // --unpaced: frames back to back on the game clock, no pacing
  // --window [WxH]: show the game in a window (0 x 0: the window settings' size).
  bool window = false;
  int windowWidth = 0;
  int windowHeight = 0;
};

// Runs the first scene of the package until the frame or time limit, or until the application
// quits. The settings overrides must already be applied. Returns the process exit code; when
// the application quits, ends the process with its exit code instead of returning (a quitting
// player drops what it holds with the process, after flushing what it wrote).
int Run(const RunOptions& options);

}  // namespace keel::app
