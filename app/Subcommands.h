// The subcommands beside `keel run`: each adds its options to the command line and hands back
// what to run when it was the one chosen.
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace keel::app {

class PlayerFlags;

struct Subcommand {
  CLI::App* command = nullptr;
  // The process exit code: 0 success, 1 failure, 2 a bad command line.
  std::function<int()> run;
};

// `keel dev SRC`: the game straight from its source folder, reloaded when a file is saved.
// Takes the player's options from `player`.
Subcommand AddDevCommand(CLI::App& app, PlayerFlags& player);
// `keel pack SRC OUT`: the content build, the content server tree and the application package.
Subcommand AddPackCommand(CLI::App& app);
// `keel serve DIR --port P`: a development content server.
Subcommand AddServeCommand(CLI::App& app);
// `keel api [--markdown | --lua-stubs]`: the script API reference (ApiReference.h).
Subcommand AddApiCommand(CLI::App& app);
// `keel test DIR`: the script tests (*_test.lua) in a headless game each.
Subcommand AddTestCommand(CLI::App& app);
// `keel lint SRC`: luacheck over the scripts with the host's globals declared.
Subcommand AddLintCommand(CLI::App& app);

}  // namespace keel::app
