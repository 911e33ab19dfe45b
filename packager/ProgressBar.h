// A one-line progress bar for terminals: "[#######.............]  7/20  ui/main.prefab.ab",
// redrawn in place. It draws nothing when its stream is no terminal (logs, pipes, tests),
// unless forced.
#pragma once

#include <cstdio>
#include <string>

namespace packager {

class ProgressBar {
 public:
  // Draws to `out` when it is a terminal, or always when `force`.
  explicit ProgressBar(std::FILE* out, bool force = false);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  bool Enabled() const { return enabled_; }
  void Start(int total);
  // Moves to `done` of the total, naming the item being worked on.
  void Update(int done, const std::string& item);
  // Completes the bar and ends its line.
  void Finish();

  // The text of one redraw (no carriage return), for a width of `width` cells.
  static std::string Render(int done, int total, const std::string& item, int width = 24);

 private:
  std::FILE* out_;
  bool enabled_;
  bool open_ = false;
  int total_ = 0;
};

}  // namespace packager
