// The `keel` command line: one subcommand per job (run, dev, pack, serve).
#pragma once

namespace keel::app {

// Exit codes: 0 success (or the application's own quit code), 1 a failure while running,
// 2 a bad command line or setting.
int RunCli(int argc, char** argv);

}  // namespace keel::app
