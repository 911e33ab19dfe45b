/*
 * Mirrors the update's progress screen on the terminal and answers its questions from there. Each
 * frame reads the screen's texts and slider, renders them as one line, and redraws it in place on
 * a terminal or prints it after a notable change elsewhere. Answers go back by pressing the
 * screen's own buttons. The flag drawn_ says that a bar occupies the cursor's line, so other
 * output must clear or end it first; lastLine_ holds the bar to restore after a log line.
 */
#include "app/TerminalProgress.h"

#include <unistd.h>

#include <cmath>
#include <cstring>

#include "engine/core/Log.h"
#include "engine/scene/SceneObject.h"
#include "engine/ui/Button.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "hotfix/HotFixUIBehavior.h"

namespace keel::app {
namespace {

// A living text inside a hidden object does not count, so stale words on a hidden part of the
// screen are not printed.
bool Shown(const std::shared_ptr<engine::Text>& t) {
  return engine::Alive(t) && t->Owner() && t->GetSceneObject().ActiveInHierarchy();
}

}  // namespace

// The log handler captures this object's address, so the object must not move and must remove the
// handler before it goes.
TerminalProgress::TerminalProgress(std::FILE* out, std::FILE* in, bool yes)
    : out_(out), in_(in), yes_(yes), tty_(::isatty(::fileno(out)) != 0) {
  // Log lines go above the bar: clear it, print, draw it again. A script's stack trace is
  // shown for errors only; for its ordinary lines it would bury what they say.
  engine::Log::SetHandler(
      [p = this](const std::string& message, const std::string& trace, engine::LogType type) {
        if (p->drawn_) p->Clear();
        const bool error = type == engine::LogType::Error || type == engine::LogType::Exception ||
                           type == engine::LogType::Assert;
        engine::Log::StderrSink(message, error ? trace : std::string(), type);
        if (p->tty_ && !p->lastLine_.empty()) p->Draw(p->lastLine_);
      });
}

TerminalProgress::~TerminalProgress() {
  Finish();
  engine::Log::SetHandler(nullptr);
}

// Can be called again without printing a second newline, because drawn_ is then false. Emptying
// lastLine_ stops the log handler from bringing the bar back under later messages.
void TerminalProgress::Finish() {
  if (drawn_) {
    std::fputs("\n", out_);
    std::fflush(out_);
    drawn_ = false;
  }
  lastLine_.clear();
}

std::string TerminalProgress::Render(const std::string& status, float value, float max,
                                     const std::string& percent, int width) {
  // Clamped to 0..1, with an empty bar when max is not positive. A value of 30 out of 40 at width
  // 20 gives 0.75, hence 15 '#' and 5 '.'.
  const float share = max > 0 ? std::fmax(0.0f, std::fmin(1.0f, value / max)) : 0.0f;
  const int filled = static_cast<int>(std::lround(share * static_cast<float>(width)));
  std::string line = "[";
  for (int i = 0; i < width; ++i) line += i < filled ? '#' : '.';
  line += "]";
  if (!percent.empty()) line += " " + percent;
  if (!status.empty()) line += "  " + status;
  return line;
}

std::weak_ptr<HotFixUIBehavior> TerminalProgress::Screen() {
  // The search by path runs only while no living screen is cached. The weak pointer does not keep
  // a destroyed screen alive, and a new one is found on a later frame.
  if (!engine::Alive(screen_.lock())) {
    auto ui = engine::SceneObject::Find("HotFixCanvas/HotFixUI");
    screen_ = ui ? ui->GetComponent<HotFixUIBehavior>() : nullptr;
  }
  return screen_;
}

// Returns to the line's start and erases it. lastLine_ stays, so the log handler can draw the same
// bar again.
void TerminalProgress::Clear() {
  std::fputs("\r\033[2K", out_);
  drawn_ = false;
}

void TerminalProgress::Draw(const std::string& line) {
  if (tty_) {
    std::fputs("\r\033[2K", out_);
    std::fputs(line.c_str(), out_);
    drawn_ = true;
  } else {
    std::fputs(("keel: " + line + "\n").c_str(), out_);
  }
  std::fflush(out_);
}

void TerminalProgress::Frame() {
  auto ui = Screen().lock();
  if (!engine::Alive(ui) || !ui->IsActiveAndEnabled()) return;
  const std::string status = Shown(ui->labelProgress) ? ui->labelProgress->text : "";
  float value = 0;
  float max = 1;
  if (engine::Alive(ui->sliderProgress)) {
    // Both are taken relative to the minimum: a slider from 20 to 120 standing at 70 gives 50 of
    // 100.
    value = ui->sliderProgress->value - ui->sliderProgress->minValue;
    max = ui->sliderProgress->maxValue - ui->sliderProgress->minValue;
  }
  const std::string percent = Shown(ui->percentText) ? ui->percentText->text : "";
  const std::string line = Render(status, value, max, percent);
  // Output that is no terminal cannot be overwritten, so a line is printed only when the status
  // changes or another tenth is reached: 0.37 of 1 is tenth 3, and nothing more appears until 0.4.
  const int tenth = max > 0 ? static_cast<int>(std::floor(10 * value / max)) : 0;
  if (tty_) {
    if (line != lastLine_) Draw(line);
  } else if (status != lastStatus_ || tenth != lastTenth_) {
    Draw(line);
  }
  lastLine_ = line;
  lastStatus_ = status;
  lastTenth_ = tenth;
  // Comes after the last values are stored, because Ask empties lastLine_ so that the next frame
  // on a terminal draws the bar afresh below the question.
  if (ui->IsAsking()) Ask(*ui);
}

void TerminalProgress::Ask(HotFixUIBehavior& ui) {
  if (drawn_) {
    std::fputs("\n", out_);
    drawn_ = false;
  }
  const std::string question = engine::Alive(ui.downloadText) ? ui.downloadText->text : "";
  bool yes = false;
  if (yes_) {
    // Plain questions get yes each time, but retry choices only until kUnattendedRetries have been
    // taken; then the answer is no, which keeps an unattended run from retrying for ever.
    yes = !ui.IsRetryChoice() || retriesTaken_ < kUnattendedRetries;
    std::fprintf(out_, "keel: %s -> %s (--yes)\n", question.c_str(), yes ? "yes" : "no");
  } else {
    std::fprintf(out_, "keel: %s [y/N] ", question.c_str());
    std::fflush(out_);
    char answer[64] = {};
    // Waits here, holding up the frame, until a line arrives. Only its first character counts, and
    // an empty line, end of input or a null in_ means no.
    if (in_ && std::fgets(answer, sizeof answer, in_)) {
      yes = answer[0] == 'y' || answer[0] == 'Y';
    } else {
      std::fputs("\n", out_);
    }
  }
  std::fflush(out_);
  if (yes && ui.IsRetryChoice()) ++retriesTaken_;
  const auto& button = yes ? ui.sure : ui.cancel;
  // Pressing the button lets the screen handle the answer just as it would a player's click.
  if (engine::Alive(button)) button->Press();
  lastLine_.clear();
}

}  // namespace keel::app
