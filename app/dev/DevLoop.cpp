/*
 * Runs the reload from one per-frame step. Frame collects the watcher's changes in pending_ and
 * calls Reload once no script start is under way. Reload sorts the changes into modules and
 * assets, packs and compiles before it touches the running scripts, then restarts them. lastGood_
 * carries the sources of the last successful start from one reload to the next and is what a
 * failed start falls back on.
 */
#include "app/dev/DevLoop.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "engine/core/Log.h"
#include "engine/input/Input.h"
#include "engine/player/Player.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneObject.h"
#include "host/Main.h"
#include "hotfix/HotFixManager.h"
#include "hotfix/SourceStart.h"
#include "packager/Packager.h"
#include "resources/ResourceManager.h"
#include "resources/sg/ResourceManager.h"
#include "storage/Console4Build.h"

namespace keel::app {
namespace {

using Clock = std::chrono::steady_clock;
using State = HotFixManager::ScriptStartState;

bool IsModule(const std::string& rel) {
  // "Lua/" and ".lua" take 8 characters, so a module needs at least 9: "Lua/A.lua" passes,
  // "Lua/.lua" does not.
  return rel.size() > 8 && rel.compare(0, 4, "Lua/") == 0 &&
         rel.compare(rel.size() - 4, 4, ".lua") == 0;
}

// "Lua/Demo/Greeter.lua", "UI/Hello.prefab and 3 more"
std::string Describe(const std::vector<std::string>& saved, bool everything) {
  if (everything) return "the whole source folder";
  std::string text;
  const size_t shown = std::min<size_t>(saved.size(), 3);
  for (size_t i = 0; i < shown; ++i) text += (i ? ", " : "") + saved[i];
  // Five saved files give three names "and 2 more".
  if (saved.size() > shown) text += fmt::format(" and {} more", saved.size() - shown);
  return text;
}

// False as well when there is no ScriptRoot or it has no Main, so a missing object does not hold a
// reload back.
bool Restarting() {
  auto root = engine::SceneObject::Find("ScriptRoot");
  auto main = root ? root->GetComponent<Main>() : nullptr;
  return main && main->IsRestarting();
}

}  // namespace

DevLoop::DevLoop(DevSource source, bool reload)
    : source_(std::move(source)), scripts_(source_.root + "/Lua") {
  // Without a watcher Frame still makes the console and then returns before any reload.
  if (reload) watcher_ = std::make_unique<SourceWatcher>(source_.root);
}

DevLoop::~DevLoop() = default;

// Takes the sources as they are before the first start, and the list of existing files, without
// which a later deletion could not be told from a temporary file. The step captures `this`, so the
// loop must outlive the player's frames.
void DevLoop::Attach(engine::Player& player) {
  candidate_ = ReadModules(scripts_);
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(source_.root, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code typeError;
    if (it->is_regular_file(typeError)) {
      known_.insert(it->path().lexically_relative(source_.root).generic_string());
    }
  }
  player.AddStep(engine::PlayerStep::Platform, [this] { Frame(); });
}

void DevLoop::Frame() {
  if (!console_) {
    // Made once the first scene is there, and kept across the game's own scene loads.
    auto object = engine::SceneObject::Create("DevConsole");
    engine::SceneManager::KeepAcrossLoads(*object);
    console_ = object->AddComponent<storage::Console4Build>();
    console_->switchKeyCode = engine::KeyCode::F1;  // Escape is the game's Back key
  }
  const auto& start = HotFixManager::LastScriptStart();
  // Handles the outcome of the first start, once: a success makes its sources the fallback, a
  // failure leaves lastGood_ unset. Clearing candidate_ keeps this block from running again.
  if (!candidate_.empty() && start.state != State::NotYet) {
    if (start.state == State::Started) lastGood_ = std::move(candidate_);
    candidate_.clear();
  }
  if (!watcher_) return;
  SourceWatcher::Changes changes = watcher_->Poll();
  // Changes are gathered even while a start is under way, and the set merges repeated saves of one
  // file, so they end in a single reload.
  pending_.insert(changes.files.begin(), changes.files.end());
  everything_ = everything_ || changes.overflowed;
  if (pending_.empty() && !everything_) return;
  // A start under way (the first one, an account switch's) finishes before it is replaced.
  if (start.state == State::NotYet || Restarting()) return;
  Reload();
}

void DevLoop::Reload() {
  const Clock::time_point began = Clock::now();
  std::vector<std::string> saved;
  for (const std::string& rel : pending_) {
    std::error_code ec;
    if (std::filesystem::exists(source_.root + "/" + rel, ec)) {
      known_.insert(rel);
      // A path that exists counts as saved and becomes known. One that is gone counts only if it
      // was known, and is then forgotten; a file created and deleted between two reloads is
      // dropped here.
      saved.push_back(rel);
    } else if (known_.erase(rel)) {
      saved.push_back(rel);  // removed
    }
  }
  // Both records are emptied before the work begins, so a reload that fails is not tried again on
  // the next frame but waits for another save.
  const bool everything = std::exchange(everything_, false);
  pending_.clear();
  if (saved.empty() && !everything) return;

  bool assets = everything;
  std::vector<std::string> modules;
  for (const std::string& rel : saved) {
    if (IsModule(rel)) {
      modules.push_back(source_.root + "/" + rel);
    } else {
      assets = true;
    }
  }
  // Lost events leave no names to go by, so every module found in the folder is compiled.
  if (everything) {
    for (const auto& [name, code] : ReadModules(scripts_)) {
      std::string path = name;
      std::replace(path.begin(), path.end(), '.', '/');
      modules.push_back(scripts_ + "/" + path + ".lua");
    }
  }
  if (assets && !RepackAssets()) return;
  // Compiling comes before StartScripts because that call tears down the user interface and the
  // running scripts; a syntax error must be found while they are still whole.
  if (const auto errors = CheckScripts(modules); !errors.empty()) {
    for (const std::string& e : errors) engine::Log::Error("keel dev: " + e);
    Fail("the running version goes on until the next save");
    return;
  }

  // Read before the start, so that a file saved while the scripts are starting does not slip into
  // lastGood_ as part of a version that ran.
  std::map<std::string, std::string> sources = ReadModules(scripts_);
  StartScripts();
  if (HotFixManager::LastScriptStart().state == State::Started) {
    lastGood_ = std::move(sources);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    engine::Log::Info(
        fmt::format("keel dev: reloaded in {:.0f} ms: {}", ms, Describe(saved, everything)));
    return;
  }
  if (!lastGood_) {
    Fail("the new scripts failed to start (above); no version has started yet, save to retry");
    return;
  }
  Fail(
      "the new scripts failed to start (above); the last version that started runs again "
      "until the next save");
  // The fallback keeps the current start settings and swaps in only the remembered modules.
  const hotfix::SourceStart* current = hotfix::FindSourceStart();
  hotfix::SourceStart from = current ? *current : hotfix::SourceStart{};
  from.modules = *lastGood_;
  hotfix::SetSourceStart(from);
  StartScripts();
  // The modules are needed for this one start. Left in place, they would be used again after the
  // next save instead of the files on disk.
  from.modules.clear();
  hotfix::SetSourceStart(std::move(from));
  if (HotFixManager::LastScriptStart().state != State::Started) {
    engine::Log::Error("keel dev: the last version that started fails now too (above)");
  }
}

bool DevLoop::RepackAssets() {
  packager::PackOptions options;
  options.source = source_.root;
  options.output = source_.content;
  options.progress = nullptr;
  const packager::PackResult result = packager::Pack(options);
  if (!result.ok) {
    engine::Log::Error("keel dev: the assets do not pack: " + result.error);
    Fail("the running version goes on until the next save");
    return false;
  }
  std::vector<std::string> bundles;
  // A removed bundle counts as a change too, since the resource manager may still hold it. Names
  // under "lua/" are left out because modules are read from their loose files, so a script-only
  // change drops no assets.
  for (const auto* names : {&result.built, &result.removed}) {
    for (const std::string& name : *names) {
      if (name.compare(0, 4, "lua/") != 0) bundles.push_back(name);
    }
  }
  if (bundles.empty()) return true;
  // Records and pools of the old bundles would hand the new scripts what was there before.
  ResourceManagement::ResourceManager::instance().Reload();
  SG::ResourceManager::Instance().DropPools();
  engine::Log::Info("keel dev: rebuilt " + Describe(bundles, false));
  return true;
}

std::vector<std::string> DevLoop::CheckScripts(const std::vector<std::string>& saved) {
  // Modules that failed earlier are compiled again even when not saved: if A is broken and only B
  // is saved, A's error still stops the reload. The set keeps a path in both lists from being
  // compiled twice.
  std::set<std::string> paths(broken_.begin(), broken_.end());
  paths.insert(saved.begin(), saved.end());
  std::vector<std::string> errors;
  for (const std::string& path : paths) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      broken_.erase(path);  // removed: its require fails at the start, with its name
      continue;
    }
    std::string error = check_.ErrorOf(path);
    if (error.empty()) {
      broken_.erase(path);
    } else {
      broken_.insert(path);
      errors.push_back(std::move(error));
    }
  }
  return errors;
}

void DevLoop::Fail(const std::string& what) {
  engine::Log::Error("keel dev: " + what);
  // The log line is written either way; the console is raised only while it still exists.
  if (engine::Alive(console_)) console_->SetVisible(true);
}

void DevLoop::StartScripts() {
  // The scripts' user interface goes with them, as at an account switch.
  if (auto uiRoot = engine::SceneObject::Find("UIRoot")) {
    // Renamed and hidden first, so that the starting scripts cannot find the old root under
    // "UIRoot" even if its destruction completes later.
    uiRoot->SetName("uirootDestroyed");
    uiRoot->SetActive(false);
    uiRoot->Destroy();
  }
  HotFixManager::ReloadScripts();
}

}  // namespace keel::app
