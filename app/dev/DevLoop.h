// `keel dev`'s reload on save: once a frame it asks the source watcher what was saved and, when
// something was, reloads the game the way the account switch restarts it.
//
// One reload, within the frame that notices the save:
//  1. a changed asset: the assets are packed again (only what changed is rebuilt) and, when a
//     bundle changed, the resource manager lets go of every bundle it holds and the object
//     pools go, so that the new scripts load what was just built;
//  2. every saved module (and any that failed this check before) is compiled: a module that
//     does not compile is reported with its file and line, and the running game goes on
//     untouched until the next save;
//  3. the scripts' user interface goes (as at an account switch) and the script part is
//     replaced: a new state from the sources as they are now, Init.lua and "_G.Start";
//  4. when the new scripts fail in Init.lua or "_G.Start", the error is shown with file:line and
//     traceback, and the last sources that started are started again, from memory, so that
//     the game runs the last good version until the next save.
// Every report goes to the engine log, so the terminal and the on-screen console (a
// Console4Build made for the run, shown when something fails; F1 toggles it) both show it.
// A reload waits while a start or an account switch is still under way.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/dev/ScriptCheck.h"
#include "app/dev/SourceWatcher.h"

namespace engine {
class Player;
}
namespace storage {
class Console4Build;
}

namespace keel::app {

struct DevSource {
  std::string root;     // the source folder (absolute)
  std::string content;  // where its assets are packed (absolute)
};

class DevLoop {
 public:
  // `reload`: whether saves reload the game (the watcher is made only then; it raises
  // engine::IoError when the folder cannot be watched).
  DevLoop(DevSource source, bool reload);
  ~DevLoop();

  // Adds the loop to the player's frames (before the first scene loads).
  void Attach(engine::Player& player);

 private:
  void Frame();
  void Reload();
  // False (reported) when the assets do not pack.
  bool RepackAssets();
  // The compile errors of the saved modules and of those that failed before.
  std::vector<std::string> CheckScripts(const std::vector<std::string>& saved);
  void Fail(const std::string& what);
  void StartScripts();

  DevSource source_;
  std::string scripts_;  // source_.root + "/Lua"
  std::unique_ptr<SourceWatcher> watcher_;
  ScriptCheck check_;
  std::set<std::string> pending_;  // saved since the last reload, relative to the root
  // The files of the source folder as the last reload found them: a change to a path that is
  // gone and was never one of them is an editor's temporary file, not a source.
  std::set<std::string> known_;
  bool everything_ = false;       // the watcher lost events: anything may have changed
  std::set<std::string> broken_;  // modules that did not compile last time (absolute paths)
  // The sources of the first start until it has started, then of the last one that did.
  std::map<std::string, std::string> candidate_;
  std::optional<std::map<std::string, std::string>> lastGood_;
  std::shared_ptr<storage::Console4Build> console_;
};

}  // namespace keel::app
