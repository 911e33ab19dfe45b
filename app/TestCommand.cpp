// `keel test DIR`: the game developer's script tests. Each *_test.lua file under DIR runs in a
// game of its own (nothing one file does is seen by the next) with every export the game's
// scripts have, the pb and cjson modules, and the content's modules on the search path, on the
// virtual clock: a test that waits ten game seconds takes no ten seconds.
#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <lua.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/Exports.h"
#include "app/Subcommands.h"
#include "engine/core/GameContext.h"
#include "engine/io/Application.h"
#include "lua/CJson.h"
#include "lua/Error.h"
#include "lua/ScriptTests.h"
#include "lua/State.h"
#include "lua/pb/Pb.h"

namespace keel::app {
namespace {

namespace fs = std::filesystem;

// The *_test.lua files under `dir`, sorted; hidden folders are skipped.
std::vector<std::string> TestFiles(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && name.front() == '.') {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    const std::string suffix = "_test.lua";
    if (it->is_regular_file() && name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      out.push_back(it->path().generic_string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Tally {
  int passed = 0;
  int failed = 0;
};

// One file in a fresh game; prints a line per failure.
void RunFile(const std::string& file, const std::string& modules, const fs::path& persistent,
             bool verbose, Tally& tally) {
  engine::GameContext game;
  std::error_code ec;
  // An empty application package and a persistent folder of the file's own.
  fs::create_directories(persistent / "package", ec);
  fs::create_directories(persistent / "persistent", ec);
  engine::Application::Configure((persistent / "package").string(),
                                 (persistent / "persistent").string());
  lua::ScriptTestOptions options;
  options.engineExports = false;  // RegisterAllExports has them, in the game's own order
  options.registerExports = [modules](lua::State& state) {
    RegisterAllExports(state);
    luaopen_pb(state.L());
    lua_pop(state.L(), 1);
    lua::OpenCJson(state.L());
    if (!modules.empty()) state.AddSearchPath(modules);
  };
  std::vector<lua::ScriptCaseResult> results;
  try {
    results = lua::RunScriptTests(file, options);
  } catch (const std::exception& e) {
    // The file itself did not load or run: its message names the place.
    std::cout << file << ": " << e.what() << "\n";
    ++tally.failed;
    return;
  }
  if (results.empty()) std::cout << file << ": no tests (describe/it or Test.Case)\n";
  for (const auto& r : results) {
    if (r.passed) {
      ++tally.passed;
      if (verbose) std::cout << "ok " << file << ": " << r.name << "\n";
      continue;
    }
    ++tally.failed;
    std::cout << fmt::format("{}:{}: {}: {}\n", r.file.empty() ? file : r.file, r.line, r.name,
                             r.summary);
    if (verbose) std::cout << r.message << "\n";
  }
}

}  // namespace

Subcommand AddTestCommand(CLI::App& app) {
  struct Options {
    std::string dir;
    std::string modules;
    bool verbose = false;
  };
  auto options = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand(
      "test", "run the script tests (*_test.lua) under DIR in a headless game on the game clock");
  cmd->add_option("DIR", options->dir, "folder of tests: a content source or any folder")
      ->required()
      ->check(CLI::ExistingDirectory);
  cmd->add_option("--modules", options->modules,
                  "module search path (default: DIR/Lua when it exists)");
  cmd->add_flag("-v,--verbose", options->verbose, "name every case, and show tracebacks");
  return {cmd, [options] {
            std::string modules = options->modules;
            std::error_code ec;
            if (modules.empty() && fs::is_directory(fs::path(options->dir) / "Lua", ec)) {
              modules = (fs::path(options->dir) / "Lua").string();
            }
            const std::vector<std::string> files = TestFiles(options->dir);
            if (files.empty()) {
              std::cerr << "keel test: no *_test.lua files under " << options->dir << "\n";
              return 1;
            }
            // Files the tests write go to a folder of this run, removed at the end.
            const fs::path scratch =
                fs::temp_directory_path(ec) / fmt::format("keel-test-{}", ::getpid());
            Tally tally;
            for (size_t i = 0; i < files.size(); ++i) {
              RunFile(files[i], modules, scratch / std::to_string(i), options->verbose, tally);
            }
            fs::remove_all(scratch, ec);
            std::cout << fmt::format("{} passed, {} failed\n", tally.passed, tally.failed)
                      << std::flush;
            return tally.failed == 0 ? 0 : 1;
          }};
}

}  // namespace keel::app
