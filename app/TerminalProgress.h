// `keel run` without a screen: the progress screen's status line, bar and percentage drawn as
// one line on the terminal, and its question (or a failure's retry choice) asked as a prompt.
//
// On a terminal the line is redrawn in place and engine log lines are printed above it; into a
// file or a pipe a line is written only when the status text changes or the bar moves by a
// tenth. With --yes the question is answered yes; a failure's retry choice is then taken a few
// times and declined after that, so an unattended run cannot retry forever.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

class HotFixUIBehavior;

namespace keel::app {

class TerminalProgress {
 public:
  TerminalProgress(std::FILE* out, std::FILE* in, bool yes);
  ~TerminalProgress();
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  // Once per frame, after the frame's work.
  void Frame();
  // The run is over: the bar's line is ended, so what follows starts on a line of its own.
  void Finish();

  // The line for a status text, a bar value of `max` and a percentage ("" when hidden).
  static std::string Render(const std::string& status, float value, float max,
                            const std::string& percent, int width = 30);

  static constexpr int kUnattendedRetries = 3;

 private:
  void Draw(const std::string& line);
  void Clear();
  void Ask(HotFixUIBehavior& ui);
  std::weak_ptr<HotFixUIBehavior> Screen();

  std::FILE* out_;
  std::FILE* in_;
  bool yes_;
  bool tty_;
  bool drawn_ = false;
  std::string lastLine_;
  std::string lastStatus_;
  int lastTenth_ = -1;
  int retriesTaken_ = 0;
  std::weak_ptr<HotFixUIBehavior> screen_;
};

}  // namespace keel::app
