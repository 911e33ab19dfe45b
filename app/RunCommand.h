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
  // --longest-frame: at the end (also when the scripts end the process), the longest frame's
  // work in wall-clock time, from its first step to its end-of-frame step (pacing excluded).
  bool longestFrame = false;
};

// Runs the first scene of the package until the frame or time limit, or until the application
// quits. The settings overrides must already be applied. Returns the process exit code.
int Run(const RunOptions& options);

}  // namespace keel::app
