/*
 * Binds the player's options to one set of members, then turns them into RunOptions in a second
 * step. Limits on frames and seconds are checked by validators during the parse, while screenshot
 * pairs and the window size are checked in Read, which must come after it. The option handles kept
 * for each command tell Read whether a limit or a window was asked for at all, which the stored
 * values alone would not show.
 */
#include "app/PlayerFlags.h"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <iostream>
#include <string_view>

#include "engine/core/Settings.h"

namespace keel::app {
namespace {

// A validator answers with an empty string to accept and with the message to refuse. The end check
// makes the number fill the whole text: "12x" parses as 12 but stops at the x, so it is refused. A
// number too large for int sets ec.
CLI::Validator FrameCount() {
  return CLI::Validator(
      [](std::string& v) -> std::string {
        int n = 0;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (ec != std::errc() || end != v.data() + v.size() || n < 1) {
          return "expected a whole number of frames above 0, got \"" + v + "\"";
        }
        return {};
      },
      "");
}

// from_chars also reads "inf" and "nan". NaN fails every comparison, so the test is !(d > 0)
// rather than d <= 0, which would let it through; isfinite then refuses infinity.
CLI::Validator SecondCount() {
  return CLI::Validator(
      [](std::string& v) -> std::string {
        double d = 0;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
        if (ec != std::errc() || end != v.data() + v.size() || !(d > 0) || !std::isfinite(d)) {
          return "expected a number of seconds above 0, got \"" + v + "\"";
        }
        return {};
      },
      "");
}

// "540x960": both sides whole numbers from 1 to 16384.
bool ParseWindowSize(const std::string& text, int* width, int* height) {
  // Splits at the first x. "540x" and "x960" fail because an empty side holds no number, and
  // "540x960x2" fails because its second side, "960x2", is not used up. On failure *width may
  // already have been written, so callers should not use the sizes after false.
  const size_t x = text.find('x');
  if (x == std::string::npos) return false;
  auto side = [](std::string_view v, int* out) {
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), *out);
    return ec == std::errc() && end == v.data() + v.size() && *out >= 1 && *out <= 16384;
  };
  const std::string_view all(text);
  return side(all.substr(0, x), width) && side(all.substr(x + 1), height);
}

}  // namespace

std::string SettingsHelp() {
  std::string out = "Settings (override with --set KEY=VALUE; current values shown):\n";
  for (const engine::Setting* s : engine::Settings::All()) {
    out += fmt::format("  {} = \"{}\"\n      {}\n", s->Key(), s->Str(), s->Description());
  }
  return out;
}

// Each call binds the same members and adds one record of handles to added_. The parser keeps
// references to the members, so this object must stay in place until the parse is over.
void PlayerFlags::AddTo(CLI::App& cmd) {
  Added added;
  added.frames = cmd.add_option("--frames", frames_, "stop after N frames")->check(FrameCount());
  added.seconds =
      cmd.add_option("--seconds", seconds_,
                     "stop after S seconds of real time (of the game clock with --unpaced)")
          ->check(SecondCount());
  // The parser refuses the two limits together, so Read sets at most one of them.
  added.frames->excludes(added.seconds);
  // Each use takes exactly two words and TakeAll joins the uses into one flat list: "10 a.png" and
  // "20 b.png" become four entries, which Read walks in pairs. Without allow_extra_args(false) a
  // use could also swallow the positional arguments behind it.
  cmd.add_option("--screenshot-at", shots_,
                 "write the frame buffer of frame N to FILE as PNG (repeatable)")
      ->type_name("N FILE")
      ->type_size(2)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  cmd.add_option("--set", sets_, "override a setting, KEY=VALUE (repeatable)")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false);
  // Passed as a function so that the list is built when help is printed and shows the values of
  // that moment, overrides included.
  cmd.footer([] { return SettingsHelp(); });
  cmd.add_flag("--yes", yes_, "answer the update's question (and up to 3 retry choices) with yes");
  cmd.add_flag("--unpaced", unpaced_,
               "run frames back to back on the game clock (no pacing); --seconds and the closing "
               "line count game time");
  cmd.add_flag("--keep-running", keepRunning_,
               "keep an unattended run (--yes, or no terminal) going when the scripts fail to "
               "start");
  // The value is optional: a bare --window leaves windowSize_ empty, and Read then keeps the 0 x 0
  // that stands for the configured size.
  added.window =
      cmd.add_option("--window", windowSize_,
                     "show the game in a window, WxH pixels (default: the window.* settings)")
          ->type_name("[WxH]")
          ->expected(0, 1);
  added_.push_back(added);
}

bool PlayerFlags::Read(RunOptions& run) const {
  bool window = false;
  // Handles of commands that were not chosen test false, so walking all records picks up only what
  // the chosen one was given.
  for (const Added& a : added_) {
    if (*a.frames) run.frames = frames_;
    if (*a.seconds) run.seconds = seconds_;
    if (*a.window) window = true;
  }
  run.yes = yes_;
  run.unpaced = unpaced_;
  run.keepRunning = keepRunning_;
  for (size_t i = 0; i + 1 < shots_.size(); i += 2) {
    const std::string& n = shots_[i];
    const std::string& file = shots_[i + 1];
    int64_t frame = 0;
    const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), frame);
    if (ec != std::errc() || end != n.data() + n.size() || frame < 1 || file.empty()) {
      std::cerr << "keel: --screenshot-at expects a frame number above 0 and a file, got \"" << n
                << "\" \"" << file << "\"\n";
      return false;
    }
    run.screenshots.emplace_back(frame, file);
  }
  if (window) {
    run.window = true;
    if (!windowSize_.empty() &&
        !ParseWindowSize(windowSize_, &run.windowWidth, &run.windowHeight)) {
      std::cerr << "keel: --window expects a size like 540x960, got \"" << windowSize_ << "\"\n";
      return false;
    }
  }
  return true;
}

}  // namespace keel::app
