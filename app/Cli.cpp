#include "app/Cli.h"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/RunCommand.h"
#include "app/Settings.h"
#include "app/Subcommands.h"
#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/core/Settings.h"

namespace keel::app {
namespace {

constexpr int kUsageError = 2;

std::string SettingsHelp() {
  std::string out = "Settings (override with --set KEY=VALUE; current values shown):\n";
  for (const engine::Setting* s : engine::Settings::All()) {
    out += fmt::format("  {} = \"{}\"\n      {}\n", s->Key(), s->Str(), s->Description());
  }
  return out;
}

// Every override goes in before anything reads a setting, so that values derived once at
// first use (the content addresses) already see them.
bool ApplyOverrides(const std::vector<std::string>& assignments) {
  try {
    for (const auto& a : assignments) engine::Settings::SetFromAssignment(a);
    ValidateAllSettings();
    return true;
  } catch (const engine::ArgumentError& e) {
    std::cerr << "keel: " << e.what() << "\n";
    return false;
  }
}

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

int RunCli(int argc, char** argv) {
  // The one game of this process: every command's settings, log and state live in it, and
  // leaving this function ends it (threads joined, sockets closed, files flushed).
  engine::GameContext game;
  DefineAllSettings();

  CLI::App app{"keel: the native host of the game, headless or in a window"};
  app.require_subcommand(1);

  RunOptions run;
  int frames = 0;
  double seconds = 0;
  std::vector<std::string> sets;
  CLI::App* runCmd = app.add_subcommand("run", "run the player on an application package");
  runCmd->add_option("PACKAGE", run.package, "application package: a folder or a zip file")
      ->required();
  runCmd->add_option("PERSISTENT", run.persistent, "persistent data folder (created if missing)")
      ->required();
  auto* framesOpt =
      runCmd->add_option("--frames", frames, "stop after N frames")->check(FrameCount());
  auto* secondsOpt = runCmd->add_option("--seconds", seconds, "stop after S seconds of real time")
                         ->check(SecondCount());
  framesOpt->excludes(secondsOpt);
  std::vector<std::string> shot;
  auto* shotOpt =
      runCmd
          ->add_option("--screenshot-at", shot, "write the frame buffer of frame N to FILE as PNG")
          ->type_name("N FILE")
          ->expected(2);
  runCmd->add_option("--set", sets, "override a setting, KEY=VALUE (repeatable)")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false);
  runCmd->footer([] { return SettingsHelp(); });
  runCmd->add_flag("--yes", run.yes,
                   "answer the update's question (and up to 3 retry choices) with yes");
  runCmd->add_flag("--unpaced", run.unpaced,
                   "run frames back to back on the game clock (no pacing)");
  std::string windowSize;
  auto* windowOpt =
      runCmd
          ->add_option("--window", windowSize,
                       "show the game in a window, WxH pixels (default: the window.* settings)")
          ->type_name("[WxH]")
          ->expected(0, 1);
  const Subcommand pack = AddPackCommand(app);
  const Subcommand serve = AddServeCommand(app);
  const Subcommand api = AddApiCommand(app);
  const Subcommand test = AddTestCommand(app);
  const Subcommand lint = AddLintCommand(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // Show the values as this command line would run with them.
    if (!ApplyOverrides(sets)) return kUsageError;
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return e.get_exit_code() == 0 ? 0 : kUsageError;
  }

  if (pack.command->parsed()) return pack.run();
  if (serve.command->parsed()) return serve.run();
  if (api.command->parsed()) return api.run();
  if (test.command->parsed()) return test.run();
  if (lint.command->parsed()) return lint.run();
  if (!ApplyOverrides(sets)) return kUsageError;
  if (*framesOpt) run.frames = frames;
  if (*secondsOpt) run.seconds = seconds;
  if (*shotOpt) {
    int64_t n = 0;
    const auto [end, ec] = std::from_chars(shot[0].data(), shot[0].data() + shot[0].size(), n);
    if (ec != std::errc() || end != shot[0].data() + shot[0].size() || n < 1 || shot[1].empty()) {
      std::cerr << "keel: --screenshot-at expects a frame number above 0 and a file, got \""
                << shot[0] << "\" \"" << shot[1] << "\"\n";
      return kUsageError;
    }
    run.screenshotFrame = n;
    run.screenshotPath = shot[1];
  }
  if (*windowOpt) {
    run.window = true;
    if (!windowSize.empty() && !ParseWindowSize(windowSize, &run.windowWidth, &run.windowHeight)) {
      std::cerr << "keel: --window expects a size like 540x960, got \"" << windowSize << "\"\n";
      return kUsageError;
    }
  }
  return Run(run);
}

}  // namespace keel::app
