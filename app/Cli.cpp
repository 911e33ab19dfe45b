#include "app/Cli.h"

#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <lua.hpp>  // LUAJIT_VERSION

#include <iostream>
#include <string>
#include <vector>

#include "app/PlayerFlags.h"
#include "app/RunCommand.h"
#include "app/Settings.h"
#include "app/Subcommands.h"
#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/core/Settings.h"
#include "host/config/BuildConfig.h"

namespace keel::app {
namespace {

constexpr int kUsageError = 2;

std::string VersionText() {
  return fmt::format("keel {} (game version {}, resource version {}, {})", KEEL_VERSION,
                     build_config::kGameVersion, build_config::kResVersion, LUAJIT_VERSION);
}

// Every override goes in before anything reads a setting, so that values derived once at
// first use (the content addresses) already see them.
bool ApplyOverrides(const std::vector<std::string>& assignments) {
  try {
    for (const auto& a : assignments) engine::Settings::SetFromAssignment(a);
    ValidateAllSettings();
    ApplyLogLevel();
    return true;
  } catch (const engine::ArgumentError& e) {
    std::cerr << "keel: " << e.what() << "\n";
    return false;
  }
}

std::string SubcommandNames(const CLI::App& app) {
  std::string names;
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (!names.empty()) names += ", ";
    names += sub->get_name();
  }
  return names;
}

// What the top level could not place, named: a subcommand that does not exist, an option that
// belongs to no command, or no subcommand at all. Exit code 2.
int RefuseTopLevel(const CLI::App& app) {
  const std::vector<std::string> rest = app.remaining();
  if (!rest.empty()) {
    const std::string& first = rest.front();
    if (!first.empty() && first.front() == '-') {
      std::cerr << "keel: unknown option \"" << first << "\"";
    } else {
      std::cerr << "keel: unknown subcommand \"" << first << "\"";
    }
  } else {
    std::cerr << "keel: a subcommand is required";
  }
  std::cerr << " (subcommands: " << SubcommandNames(app) << "; keel --help)\n";
  return kUsageError;
}

}  // namespace

int RunCli(int argc, char** argv) {
  // The one game of this process: every command's settings, log and state live in it, and
  // leaving this function ends it (threads joined, sockets closed, files flushed).
  engine::GameContext game;
  DefineAllSettings();

  CLI::App app{"keel: the native host of the game, headless or in a window"};
  app.set_version_flag("--version", VersionText(), "print the version and exit");

  PlayerFlags player;
  RunOptions run;
  CLI::App* runCmd = app.add_subcommand("run", "run the player on an application package");
  runCmd->add_option("PACKAGE", run.package, "application package: a folder or a zip file")
      ->required();
  runCmd->add_option("PERSISTENT", run.persistent, "persistent data folder (created if missing)")
      ->required();
  player.AddTo(*runCmd);
  const Subcommand dev = AddDevCommand(app, player);
  const Subcommand pack = AddPackCommand(app);
  const Subcommand serve = AddServeCommand(app);
  const Subcommand api = AddApiCommand(app);
  const Subcommand test = AddTestCommand(app);
  const Subcommand lint = AddLintCommand(app);
  // Set after the subcommands, which would inherit it: the top level collects what it cannot
  // place, so that the error can name it.
  app.allow_extras();

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // Show the values as this command line would run with them.
    if (!ApplyOverrides(player.Assignments())) return kUsageError;
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return e.get_exit_code() == 0 ? 0 : kUsageError;
  }
  if (!app.remaining().empty() || app.get_subcommands().empty()) return RefuseTopLevel(app);

  if (pack.command->parsed()) return pack.run();
  if (serve.command->parsed()) return serve.run();
  if (api.command->parsed()) return api.run();
  if (test.command->parsed()) return test.run();
  if (lint.command->parsed()) return lint.run();
  if (!ApplyOverrides(player.Assignments())) return kUsageError;
  if (dev.command->parsed()) return dev.run();
  if (!player.Read(run)) return kUsageError;
  return Run(run);
}

}  // namespace keel::app
