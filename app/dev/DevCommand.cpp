// `keel dev SRC`: the content straight from its source folder, as `keel pack` would lay it
// out, with nothing written for a server and no update.
//
// Modules are read from their loose files. Assets are packed into a cache folder rather than
// in memory: the packer builds incrementally into a folder already (a start after the first
// rebuilds only what changed, a save rebuilds one bundle), the resource manager and the asset
// worker read bundle files as they do for installed content, so what runs from source is what
// ships, and the cache costs a second start nothing. The cache (and the game's persistent
// folder inside it) is per source folder, below $XDG_CACHE_HOME (~/.cache), or --cache.
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>

#include "app/PlayerFlags.h"
#include "app/RunCommand.h"
#include "app/Settings.h"
#include "app/Subcommands.h"
#include "app/dev/DevLoop.h"
#include "engine/core/Errors.h"
#include "engine/player/Player.h"
#include "hotfix/SourceStart.h"
#include "packager/Packager.h"
#include "util/Utils.h"

namespace keel::app {
namespace {

namespace fs = std::filesystem;

struct DevOptions {
  std::string source;
  std::string app = KEEL_DEMO_APP;
  std::string cache;
  std::string persistent;
  std::string serverList = "2;127.0.0.1:9000";
};

// $XDG_CACHE_HOME/keel/dev/<name>-<digest of the path>: one per source folder.
fs::path DefaultCache(const fs::path& source) {
  fs::path base;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".cache";
  } else {
    base = fs::temp_directory_path();
  }
  const std::string text = source.string();
  const std::string digest =
      Utils::GetMd5(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()))
          .substr(0, 12);
  return base / "keel" / "dev" / (source.filename().string() + "-" + digest);
}

int RunDev(const DevOptions& options, const PlayerFlags& player) {
  std::error_code ec;
  const fs::path source = fs::weakly_canonical(fs::absolute(options.source), ec);
  if (ec || !fs::is_regular_file(source / "Lua" / "Init.lua", ec)) {
    std::cerr << "keel: " << options.source
              << " is no content source folder: it has no Lua/Init.lua\n";
    return 2;
  }
  const fs::path app = fs::absolute(options.app);
  if (!fs::is_regular_file(app / "scenes" / "scenes.txt", ec)) {
    std::cerr << "keel: --app " << options.app << " has no scenes/scenes.txt\n";
    return 2;
  }
  const fs::path cache = options.cache.empty() ? DefaultCache(source) : fs::absolute(options.cache);
  const fs::path content = cache / "content";

  RunOptions run;
  if (!player.Read(run)) return 2;
  run.package = app.string();
  run.persistent =
      options.persistent.empty() ? (cache / "persistent").string() : options.persistent;

  packager::PackOptions pack;
  pack.source = source.string();
  pack.output = content.string();
  const packager::PackResult packed = packager::Pack(pack);
  if (!packed.ok) {
    std::cerr << "keel: the assets of " << source.string() << " do not pack: " << packed.error
              << "\n";
    return 1;
  }

  hotfix::SetSourceStart({.scripts = (source / "Lua").string(),
                          .bundles = (content / "AssetBundles" / "Android").string() + "/",
                          .serverList = options.serverList,
                          .modules = {}});
  std::unique_ptr<DevLoop> loop;
  try {
    loop =
        std::make_unique<DevLoop>(DevSource{source.string(), content.string()}, DevReloadEnabled());
  } catch (const engine::Exception& e) {
    std::cerr << "keel: " << e.what() << " (--set dev.reload=false runs without reloading)\n";
    return 1;
  }
  run.prepare = [&loop](engine::Player& p) {
    loop->Attach(p);
    return true;
  };
  return Run(run);
}

}  // namespace

Subcommand AddDevCommand(CLI::App& app, PlayerFlags& player) {
  auto options = std::make_shared<DevOptions>();
  CLI::App* cmd = app.add_subcommand(
      "dev", "run the game from its source folder, reloading it when a file is saved");
  cmd->add_option("SRC", options->source, "content source: Lua/ and the assets")->required();
  cmd->add_option("--app", options->app,
                  "application package source: the first scene (scenes/, assets/)")
      ->capture_default_str();
  cmd->add_option("--cache", options->cache,
                  "where the assets are packed and the game keeps its files (default: "
                  "$XDG_CACHE_HOME/keel/dev/, one folder per source folder)");
  cmd->add_option("--persistent", options->persistent,
                  "persistent data folder (default: the cache's persistent/)");
  cmd->add_option("--server-list", options->serverList,
                  "the server list the game is given, TYPE;ADDRESS (no content server is asked)")
      ->capture_default_str();
  player.AddTo(*cmd);
  return {cmd, [options, &player] { return RunDev(*options, player); }};
}

}  // namespace keel::app
