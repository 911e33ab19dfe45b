// The update driver: at every start, before any script runs, it brings the installed content up
// to date with the content server, then starts the scripts from it.
//
// The work is a chain of frame tasks on the entry component (Main): fix the platform and the
// paths, make sure a local package list exists, fetch the script module list, the bundle
// manifest and the server's package list, compare the lists, ask before a large download,
// download every changed bundle, install and record them, and hand over to the script start-up
// (LoadStart: the module list, the manifests, a new Lua state, the exports, LuaCaller, "_G.Start").
// Progress goes to the progress screen "HotFixCanvas/HotFixUI" as named messages.
//
// What keeps a broken network, server or disk from breaking the installed content:
//  - downloads land in a staging folder and are checked against the list's size and MD5; only
//    when every changed bundle has verified is the update moved into place, through a journal
//    that the next start completes if the process dies in between (UpdateJournal). The module
//    list and the bundle manifest are installed together with the bundles, so the scripts never
//    start on a half-updated store;
//  - a failed or mismatching bundle is retried with backoff; one that still fails is named on
//    the progress screen with a retry and a quit choice, as is a list that cannot be fetched,
//    a package list whose signature does not hold, or too little free space;
//  - every blocking request has a time limit; every download gives up once data stops coming
//    (however slow, it may take as long as it needs), and a bundle keeps what arrived for its
//    next attempt or the next start; every list fetched whole (the module list, the manifest,
//    the package list) has a size cap;
//  - a local package list that cannot be read (a crash tore it) starts again empty, and the
//    check then takes as installed whatever the bundle store holds with the server's digest,
//    so that only what differs is fetched; a list's temporary files left by a killed save are
//    removed at start;
//  - every changed entry's size is checked before anything is asked or fetched.
// Settings: hotfix.* (HotFixSettings.h). Main-thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene/Messages.h"
#include "engine/tasks/FrameTask.h"
#include "host/config/HotFixPaths.h"
#include "hotfix/LoadXmlTools.h"

namespace engine {
class SceneObject;
}
namespace lua {
class State;
}

class MainBase;
class SwitchAccUIBehavior;

namespace hotfix {
class UpdateJournal;
}

class HotFixManager : public HotFixManagerPaths {
 public:
  // Stores `main`, finds the progress screen and stretches it over its canvas.
  explicit HotFixManager(MainBase& main);
  ~HotFixManager();
  HotFixManager(const HotFixManager&) = delete;
  HotFixManager& operator=(const HotFixManager&) = delete;

  // The current game's driver, made last (the progress screen starts the download through it).
  static HotFixManager* Current();

  // ---- the update ----
  engine::FrameTask HotFixStart();
  engine::FrameTask CheckXmlVersion();
  // The download of every changed bundle; the progress screen starts it on confirmation.
  engine::FrameTask StartCheckFile();
  engine::FrameTask Copy2LocalXml();
  engine::FrameTask SetLocalXmlAttributeValueForAll(XmlDictionary dic);
  // GET of `url` into `savePath` (replaced only when the whole reply arrived); `ok` tells how
  // it ended. The two are one operation under two names.
  engine::FrameTask DownFile(std::string url, std::string savePath, bool* ok = nullptr);
  engine::FrameTask DownFile_New(std::string url, std::string savePath, bool* ok = nullptr);

  // ---- the script start-up ----
  static engine::FrameTask LoadStart();
  static void LoadLuaManifest();
  static void LoadLuaAssetBundles();
  static engine::FrameTask InitializeToLua();
  // The account switch's restart: a new Lua state from the same content.
  engine::FrameTask DisposeLuaState(std::shared_ptr<SwitchAccUIBehavior> ui);
  // The developer's reload of a start from source (hotfix/SourceStart.h): the restart's road
  // within the calling frame, for a reload that must be quick. The script part is replaced, a
  // new state is made from the source as it is now, the exports and the frame-task functions
  // are registered (as at the first start, so that the reloaded scripts find what they found
  // then), the bridge's Init runs "Init.lua" and "_G.Start" is called. How it ended is
  // LastScriptStart(); a script error is logged, never thrown.
  static void ReloadScripts();

  // How the latest script start of this game (the first start, a restart or a reload) ended.
  // A failure before or inside "_G.Start" leaves the game without running scripts; the error
  // is the script's message and its traceback, as logged.
  enum class ScriptStartState { NotYet, Started, Failed };
  struct ScriptStartResult {
    ScriptStartState state = ScriptStartState::NotYet;
    std::string error;
  };
  static const ScriptStartResult& LastScriptStart();

  // "lua/" + the module name lower-cased with '.' -> '/' + ".lua.bytes.ab"
  static std::string ModuleBundleName(const std::string& module);
  // The lines of a module list: split at CR and LF, empty pieces dropped.
  static std::vector<std::string> SplitModuleList(const std::string& text);
  // The size text of the question: mebibytes "#0.00", at least "0.2".
  static std::string SizeText(double bytes);

  // ---- state ----
  // What one update and start-up share across their frame tasks belongs to the current game
  // (engine/core/GameContext.h): a new game starts from nothing, and the Lua state is the
  // game's script part, replaced whole by the account switch.
  struct Shared;
  static Shared& shared();
  std::string _platform;  // not read
  std::shared_ptr<engine::SceneObject> hotFixCanvas;
  std::string newpath;

  // The current game's Lua state (null before its first start-up).
  static lua::State* LuaState();

  // Where the update stages downloads: persistent + "/HotFixStaging/".
  static std::string StagingRoot();

 private:
  static void Send(const std::string& message, const engine::MessageArg& arg = {});
  // Shows `text` with a retry (runs `retry` as a frame task on Main) and a quit choice.
  static void OfferRetry(const std::string& text, std::function<engine::FrameTask()> retry);
  static bool IsUpdateSkipped();
  engine::FrameTask RefreshLists(bool* ok);
  // DownFile for a list: within the list size cap; a refusal for size says so in `tooLarge`
  // (for the screen), which stays empty for any other failure.
  engine::FrameTask FetchList(std::string url, std::string savePath, bool* ok,
                              std::string* tooLarge);
  bool Install();
  bool CheckFreeSpace();
  static std::unique_ptr<hotfix::UpdateJournal> MakeJournal();
  static std::vector<std::pair<std::string, std::string>> StagedSmallFiles();
};
