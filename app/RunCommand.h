// `keel run PACKAGE PERSISTENT`: the player on an application package, on the real clock (or
// the game clock with --unpaced). `keel dev` runs the same player on a start from source.
//
// An unattended run (--yes, or no terminal on standard input) has nobody to read an error
// behind the progress screen: when the scripts fail before or inside "_G.Start" it ends with
// exit code 1 and the script error, unless --keep-running asks for the game to stay up.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace engine {
class Player;
}

namespace keel::app {

struct RunOptions {
  std::string package;     // a folder or a zip file
  std::string persistent;  // created when missing
  std::optional<int> frames;
  std::optional<double> seconds;  // of real time; of the game clock when unpaced
  // --screenshot-at N FILE (repeatable): the frame buffer of frame N, as PNG.
  std::vector<std::pair<int64_t, std::string>> screenshots;
  bool yes = false;          // --yes: answer the update's question with yes
  bool unpaced = false;      // --unpaced: frames back to back on the game clock, no pacing
  bool keepRunning = false;  // --keep-running: a failed script start does not end the run
  // --window [WxH]: show the game in a window (0 x 0: the window settings' size).
  bool window = false;
  int windowWidth = 0;
  int windowHeight = 0;
  // Called once the player (and the window) exist, before the first scene loads; may add the
  // player's steps. A false return ends the run with exit code 1 (it has said why).
  std::function<bool(engine::Player&)> prepare;
  // --longest-frame: at the end (also when the scripts end the process), the longest frame's
  // work in wall-clock time, from its first step to its end-of-frame step (pacing excluded).
  bool longestFrame = false;
};

// Runs the first scene of the package until the frame or time limit, or until the application
// quits. The settings overrides must already be applied. Returns the process exit code: 1 for a
// failed start (no scene, unattended script failure), 2 for what the command line asked that
// cannot be, 130 after SIGINT and 143 after SIGTERM; when the application quits, ends the
// process with its exit code instead of returning (a quitting player drops what it holds with
// the process, after flushing what it wrote).
int Run(const RunOptions& options);

}  // namespace keel::app
