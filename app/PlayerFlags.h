// The player's options, one set for every subcommand that runs the game (`keel run`, `keel
// dev`): added to each, read into RunOptions by the one that was chosen. Only one subcommand
// parses, so one set of values serves them all.
#pragma once

#include <string>
#include <vector>

#include "app/RunCommand.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace keel::app {

class PlayerFlags {
 public:
  // Adds --frames, --seconds, --screenshot-at, --set, --yes, --unpaced, --keep-running and
  // --window to `command`, and the settings list to its help.
  void AddTo(CLI::App& command);

  // The --set assignments given (to apply before --help shows the values).
  const std::vector<std::string>& Assignments() const { return sets_; }

  // After a parse that chose one of the commands: the player's options into `run`. False (said
  // on stderr) for a value the parser could not check.
  bool Read(RunOptions& run) const;

 private:
  struct Added {
    CLI::Option* frames = nullptr;
    CLI::Option* seconds = nullptr;
    CLI::Option* window = nullptr;
  };
  std::vector<Added> added_;
  int frames_ = 0;
  double seconds_ = 0;
  std::vector<std::string> shots_;
  std::vector<std::string> sets_;
  std::string windowSize_;
  bool yes_ = false;
  bool unpaced_ = false;
  bool keepRunning_ = false;
};

// The settings with their current values, for the help of the commands that take --set.
std::string SettingsHelp();

}  // namespace keel::app
