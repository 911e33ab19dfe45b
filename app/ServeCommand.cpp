/*
 * Sets up the development server's command line and starts a server that lives in a shared
 * library, loaded only when the command runs. One entry function is looked up by name and called
 * with an ABI number, the options and the stop function. Trouble with loading or matching the
 * library gives exit code 1; otherwise the library's own result becomes the exit code.
 */
#include "app/ServeCommand.h"

#include <dlfcn.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/Subcommands.h"
#include "app/serve/ServeModule.h"

namespace keel::app {

int Serve(const ServeOptions& options, std::function<bool()> stop) {
  std::error_code ec;
  // The link names the running binary, so the module is looked for beside it whatever the working
  // directory is. If the link cannot be read, the bare module name goes to dlopen instead.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string file = ec ? kServeModuleName : (exe.parent_path() / kServeModuleName).string();
  // Loaded for the rest of the process: the server's threads run its code until it returns.
  void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  // RTLD_NOW resolves the module's functions while loading, so a missing one shows up here and not
  // in the middle of serving.
  if (!module) {
    const char* why = dlerror();
    std::fprintf(stderr, "keel serve: cannot load the serve module %s: %s\n", file.c_str(),
                 why ? why : "unknown");
    return 1;
  }
  // A missing entry function is mapped to -1, so it shares the message for a negative result. The
  // module must therefore keep its own exit codes at 0 or above.
  auto run = reinterpret_cast<KeelServeRun>(dlsym(module, kServeModuleEntry));
  const int code = run ? run(kServeModuleAbi, &options, &stop) : -1;
  if (code < 0) {
    std::fprintf(stderr, "keel serve: the serve module %s is from another build\n", file.c_str());
    return 1;
  }
  return code;
}

Subcommand AddServeCommand(CLI::App& app) {
  auto options = std::make_shared<ServeOptions>();
  CLI::App* cmd = app.add_subcommand("serve", "serve a content tree over HTTP for development");
  cmd->add_option("DIR", options->root, "the folder to serve (keel pack's OUT/server)")->required();
  cmd->add_option("--port", options->port, "TCP port (0: any free port)")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  cmd->add_option("--bind", options->bind, "address to listen on")->capture_default_str();
  cmd->add_option("--version-root", options->versionRoots,
                  "NAME=DIR: also serve the folder DIR at /NAME/ (another release, side by side)");
  cmd->add_option("--lag", options->lag,
                  "PATH=FILE: answer PATH with FILE's bytes (an edge with an older copy)");
  cmd->add_option("--stall", options->stall,
                  "PATH[=BYTES]: send PATH's headers and first BYTES bytes (0), then nothing");
  cmd->add_option("--fail", options->fail,
                  "PATH=STATUS[:TIMES]: answer PATH with STATUS (400-599), TIMES times or always");
  cmd->footer(
      "PATH is an address path (/sub/sub/PackageConfig.xml); a final * stands for every path that "
      "begins with the rest. Failures are looked at first, then stalls, then lags.");
  // The callback's copy of the pointer keeps the options alive past this function. No stop
  // function is passed, so the default null applies.
  return {cmd, [options] { return Serve(*options); }};
}

}  // namespace keel::app
