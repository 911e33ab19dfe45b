/*
 * Declares the command line of the content build and ties it to a release run. The parser writes
 * straight into one shared options object, except for two values that need translating first.
 * Those wait in a string and an int of their own until the returned callback converts them and
 * starts the build. The callback is meant for after the parse, since before it the bound values
 * are only defaults.
 */
#include <CLI/CLI.hpp>
#include <charconv>
#include <memory>

#include "app/Subcommands.h"
#include "packager/Release.h"

namespace keel::app {

Subcommand AddPackCommand(CLI::App& app) {
  // Held by shared pointer because the parser fills these values after this function has returned.
  // The callback's copies of the pointers keep them alive, so the returned Subcommand has to
  // outlive the parse.
  auto options = std::make_shared<packager::ReleaseOptions>();
  auto ship = std::make_shared<std::string>("all");
  // -1 lies outside the 0 to 255 the option accepts, so it can stand for "not given".
  auto scramble = std::make_shared<int>(-1);
  CLI::App* cmd = app.add_subcommand(
      "pack", "build the content of SRC: bundles, the content server tree and the app package");
  cmd->add_option("SRC", options->source, "content source: Lua/ and the assets")->required();
  cmd->add_option("OUT", options->output,
                  "output folder: OUT/server (the content server tree), OUT/app or OUT/app.zip")
      ->required();
  cmd->add_option("--app", options->appSource,
                  "application package source (scenes/, assets/, Resources/)");
  cmd->add_option("--hotfix", options->hotfixSource,
                  "progress screen sources: hotfixBG.txt, TipsLabel.txt, <picture>.png");
  cmd->add_flag("--zip", options->zip, "write the application package as OUT/app.zip");
  // The check admits just these two words, which is why the callback can read whatever is not
  // "none" as All.
  cmd->add_option("--ship", *ship, "bundles the application package carries: all or none")
      ->check(CLI::IsMember({"all", "none"}))
      ->capture_default_str();
  cmd->add_option("--sign-key", options->signKey,
                  "Ed25519 private key (PEM) that signs the release (record and package list)");
  cmd->add_option("--previous", options->previous,
                  "an earlier release's output folder (OUT itself is fine): delta patches from "
                  "the bundles it released and the versions before them");
  cmd->add_option("--server-list", options->serverList, "server list text, TYPE;ADDRESS")
      ->capture_default_str();
  cmd->add_option("--sub-channel", options->subChannel,
                  "content folder's sub-channel (default: the build's sub-channel)");
  cmd->add_option("--res-version", options->resVersion,
                  "resource version of the package list (default: the build's)");
  cmd->add_option("--rollback-to", options->rollbackTo,
                  "a rollback to VERSION, below the release in OUT: hosts take it and refuse "
                  "the release it withdraws");
  cmd->add_option("--platform", options->platform, "platform folder name")->capture_default_str();
  cmd->add_flag("--bytecode", options->bytecode,
                "code bundles carry LuaJIT bytecode instead of source (faster start)");
  cmd->add_option("--scramble-byte", *scramble,
                  "code bundle scramble byte (default: setting resources.code_scramble_byte)")
      ->check(CLI::Range(0, 255));
  return {cmd, [options, ship, scramble] {
            options->ship = *ship == "none" ? packager::Ship::None : packager::Ship::All;
            // A given 0 is a real byte and is passed on; only the untouched -1 leaves scrambleByte
            // as it was. The range check on the option means the cast loses nothing.
            if (*scramble >= 0) options->scrambleByte = static_cast<uint8_t>(*scramble);
            return packager::RunRelease(*options);
          }};
}

}  // namespace keel::app
