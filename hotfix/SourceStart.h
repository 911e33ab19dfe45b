// A start from the content's source folder: the developer's loop (`keel dev`). No update is
// checked or downloaded; the scripts are read from their loose files (the module loader's
// search-path mode), the bundles from the folder where the developer's build keeps them, and
// the server list is the one given here instead of the content server's.
//
// Why a switch of the start and not a second start-up: what runs from source must be what runs
// from installed content, so the same frame tasks start it (HotFixStart, LoadStart,
// InitializeToLua) and only where the content comes from differs. Set before the first scene
// loads; a game without one starts as a player's does. Main thread only.
#pragma once

#include <map>
#include <string>

namespace hotfix {

struct SourceStart {
  std::string scripts;     // folder of the modules: "A/B.lua" below it is the module "A.B"
  std::string bundles;     // folder of the bundles and the platform manifest, ending in '/'
  std::string serverList;  // the server list's text, "TYPE;ADDRESS"
  // When not empty, the modules' code by module name, used instead of the files below
  // `scripts` (the reload goes back to the last sources that started this way).
  std::map<std::string, std::string> modules;
};

// Makes the current game start from source (replacing an earlier setting).
void SetSourceStart(SourceStart start);
// The current game's start from source; null when it starts from installed content.
const SourceStart* FindSourceStart();

}  // namespace hotfix
