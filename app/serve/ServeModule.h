// The serve module: `keel serve`'s HTTP server, the one piece of keel that links a server
// library (cpp-httplib and what it brings). It is a shared library beside the executable
// (libkeel_serve.so), opened with dlopen by `keel serve` alone, so that a player's start loads
// none of it: every library linked into the executable costs each start its loading and
// relocations, and the player starts far more often than a developer serves content.
#pragma once

#include <functional>

#include "app/ServeCommand.h"

namespace keel::app {

inline constexpr const char* kServeModuleName = "libkeel_serve.so";
inline constexpr const char* kServeModuleEntry = "keel_serve_run";
// Bumped whenever ServeOptions or the entry change: a module of another build refuses to run.
inline constexpr int kServeModuleAbi = 1;

// The module's one exported symbol: runs the server as Serve() does; -1 (nothing done) when
// `abi` is not the module's.
using KeelServeRun = int (*)(int abi, const ServeOptions* options,
                             const std::function<bool()>* stop);

}  // namespace keel::app
