/*
 * Defines the api subcommand: the returned Subcommand pairs the parser's command with a function
 * that collects the script API, renders it in one of three forms and writes it to standard output
 * or a file.
 */
#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>
#include <memory>

#include "app/ApiReference.h"
#include "app/Subcommands.h"

namespace keel::app {

Subcommand AddApiCommand(CLI::App& app) {
  struct Options {
    bool markdown = false;
    bool stubs = false;
    std::string out;
  };
  // Shared because the parser writes into these fields during parse, after this function has
  // returned; the lambda's copy keeps them alive until the command runs.
  auto options = std::make_shared<Options>();
  CLI::App* cmd =
      app.add_subcommand("api", "print the script API: every class, enum and entry global");
  auto* md = cmd->add_flag("--markdown", options->markdown,
                           "as Markdown (the reference checked in as docs/script-api.md)");
  auto* stubs = cmd->add_flag("--lua-stubs", options->stubs,
                              "as annotation stubs for the Lua language server");
  md->excludes(stubs);
  cmd->add_option("-o,--output", options->out, "write to FILE instead of standard output")
      ->type_name("FILE");
  return {cmd, [options] {
            const ScriptApi api = CollectScriptApi();
            const std::string text = options->markdown ? ApiMarkdown(api)
                                     : options->stubs  ? ApiLuaStubs(api)
                                                       : ApiText(api);
            if (options->out.empty()) {
              std::cout << text << std::flush;
              return std::cout ? 0 : 1;
            }
            std::ofstream file(options->out, std::ios::binary | std::ios::trunc);
            file << text;
            // Closing flushes, so the test below also catches a write that fails only now, besides
            // an open that failed.
            file.close();
            if (!file) {
              std::cerr << "keel: cannot write " << options->out << "\n";
              return 1;
            }
            return 0;
          }};
}

}  // namespace keel::app
