// The script start-up of HotFixManager (HotFixManager.h), and what happens when the scripts of
// newly installed content fail before their start returns: the last good content comes back
// (LastGoodContent.h) and starts instead.
#include <chrono>
#include <filesystem>

#include "bridge/LuaCaller.h"
#include "engine/assets/AssetBundle.h"
#include "engine/assets/TextAsset.h"
#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/io/Application.h"
#include "engine/io/LocalFile.h"
#include "engine/io/WebRequest.h"
#include "engine/scene/SceneObject.h"
#include "host/config/MainBase.h"
#include "hotfix/HotFixManager.h"
#include "hotfix/KillPoint.h"
#include "hotfix/LastGoodContent.h"
#include "hotfix/ReleaseState.h"
#include "hotfix/StartupFetch.h"
#include "hotfix/SwitchAccUIBehavior.h"
#include "hotfix/UpdateTelemetry.h"
#include "hotfix/detail/HotFixShared.h"
#include "lua/ExportRegistry.h"
#include "lua/FrameTasks.h"
#include "lua/Looper.h"
#include "lua/State.h"
#include "resources/ResourceManager.h"

namespace {

// The game's Lua state: it lives in the script part, so it goes with the bridge's handles
// whenever the scripts are replaced.
struct ScriptState {
  std::unique_ptr<lua::State> state;
};

std::unique_ptr<lua::State>& StateSlot() {
  return engine::ScriptSlot<ScriptState>().state;
}

// Runs one step of the start-up; false with the error in `failed` when it raised.
template <class Fn>
bool StartupStep(std::string& failed, Fn&& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    failed = e.what();
    return false;
  }
}

}  // namespace

lua::State* HotFixManager::LuaState() {
  ScriptState* script = engine::GameContext::Current().Script().Find<ScriptState>();
  return script ? script->state.get() : nullptr;
}

engine::FrameTask HotFixManager::LoadStart() {
  Send("UpdateLabelProgress", std::string("正在启动游戏"));
  Send("SetProgressMax", 1.0);
  co_await engine::NextFrame();
  LoadLuaManifest();
  Send("SetProgressValue", 0.2);
  co_await engine::NextFrame();
  ResourceManagement::ResourceManager::instance().LoadManifest();
  Send("SetProgressValue", 0.4);
  co_await engine::NextFrame();
  shared().main->StartTask(InitializeToLua());
}

void HotFixManager::LoadLuaManifest() {
  if (!shared()._luaFiles.empty()) return;
  const std::string local = engine::Application::PersistentDataPath() + std::string(_luaManifest);
  std::string text;
  std::error_code ec;
  if (!std::filesystem::exists(local, ec) || engine::io::ReadLocalFile(local, text) != 0) {
    const std::string packaged = std::string(_wwwRequestPrefix) +
                                 engine::Application::StreamingAssetsPath() +
                                 std::string(_luaManifest);
    auto request = hotfix::FetchBlocking(packaged);
    text = request->GetResult() == engine::WebRequest::Result::Success ? request->Bytes() : "";
    if (text.empty()) engine::Log::Warning("hot update: no script module list at " + packaged);
  }
  shared()._luaFiles = SplitModuleList(text);
}

void HotFixManager::LoadLuaAssetBundles() {
  lua::State* state = LuaState();
  if (!state) return;
  state->SetBundleMode(true);
  auto& resources = ResourceManagement::ResourceManager::instance();
  for (const std::string& line : shared()._luaFiles) {
    if (line.empty()) continue;
    const std::string bundleName = ModuleBundleName(line);
    engine::Log::Info("lower ------- > " + bundleName);
    const auto record = resources.LoadCodeAssetBundle(bundleName, true);
    auto bundle = engine::As<engine::AssetBundle>(record ? record->Asset() : nullptr);
    if (!bundle) continue;
    const auto texts = bundle->LoadAllAssets(engine::TextAsset::StaticType());
    if (texts.empty()) continue;
    if (auto code = engine::As<engine::TextAsset>(texts.front()))
      state->AddModule(line, code->Bytes());
  }
}

// Every step that runs script code or builds what it runs on may fail; a failure before
// "_G.Start" has returned is the content's (StartFailed), as a failure of the scripts later on
// is the game's.
engine::FrameTask HotFixManager::InitializeToLua() {
  std::string failed;
  if (!StartupStep(failed, [] {
        StateSlot() = std::make_unique<lua::State>();
        lua::State& state = *StateSlot();
        if (!shared()._luaPath.empty()) state.AddSearchPath(shared()._luaPath);
        LoadLuaAssetBundles();
        engine::Log::Info("888888888 ------- InitializeToLua -------------- ");
        state.Start();
      })) {
    StartFailed(failed);
    co_return;
  }
  Send("SetProgressValue", 0.6);
  co_await engine::NextFrame();

  if (!StartupStep(failed, [] { lua::ExportRegistry::Instance().RegisterAll(*StateSlot()); })) {
    StartFailed(failed);
    co_return;
  }
  Send("SetProgressValue", 0.7);
  co_await engine::NextFrame();

  // The binder turns script functions into C++ callbacks as they are passed, so there is no
  // delegate factory to prepare; the step keeps its frame and its progress value.
  Send("SetProgressValue", 0.8);
  co_await engine::NextFrame();

  if (!StartupStep(failed, [] { lua::RegisterFrameTasks(*StateSlot(), *shared().main); })) {
    StartFailed(failed);
    co_return;
  }
  Send("SetProgressValue", 0.9);
  co_await engine::NextFrame();

  if (!StartupStep(failed, [] { LuaCaller::Instance().Init(StateSlot().get()); })) {
    StartFailed(failed);
    co_return;
  }
  Send("SetProgressValue", 1.0);
  co_await engine::NextFrame();

  if (!StartupStep(failed, [] { LuaCaller::Instance().CallGameStart(); })) {
    StartFailed(failed);
    co_return;
  }
  StartSucceeded();
  Send("StopUpdateTips");
}

engine::FrameTask HotFixManager::DisposeLuaState(std::shared_ptr<SwitchAccUIBehavior> ui) {
  auto progress = [&ui](float v) {
    if (engine::Alive(ui)) ui->UpdateSliderProgress(v);
  };
  co_await engine::Seconds(1);

  // The scripts end whole: the state, the bridge's handles into it and everything bound
  // into it go together, so nothing can reach the old state any more.
  engine::GameContext::Current().ReplaceScriptPart();
  progress(0.1f);
  co_await engine::NextFrame();

  StateSlot() = std::make_unique<lua::State>();
  progress(0.2f);
  co_await engine::NextFrame();

  LoadLuaAssetBundles();
  progress(0.3f);
  co_await engine::NextFrame();

  StateSlot()->Start();
  progress(0.4f);
  co_await engine::NextFrame();

  lua::ExportRegistry::Instance().RegisterAll(*StateSlot());
  progress(0.6f);
  co_await engine::NextFrame();

  progress(0.8f);  // the delegate factory step (nothing to prepare, see InitializeToLua)
  co_await engine::NextFrame();

  LuaCaller::Instance().Init(StateSlot().get());
  progress(1.0f);
  co_await engine::NextFrame();

  LuaCaller::Instance().CallGameStart();
  if (engine::Alive(ui) && engine::Alive(ui->cameraObj)) ui->cameraObj->SetActive(false);
}

// ---- the last good content -------------------------------------------------------------------

hotfix::LastGoodContent HotFixManager::MakeKept() {
  return hotfix::LastGoodContent(engine::Application::PersistentDataPath(), BundleStorePath());
}

void HotFixManager::StartFailed(const std::string& why) {
  if (!MakeKept().Pending() || !engine::Alive(shared().main)) {
    // Content that started well before: its scripts' errors are the game's, logged as any.
    engine::Log::Exception(why);
    return;
  }
  shared().main->StartTask(RestoreLastGood(why));
}

void HotFixManager::StartSucceeded() {
  hotfix::LastGoodContent kept = MakeKept();
  if (!kept.Pending()) return;
  kept.Confirm();
  engine::Log::Info("hot update: content version " + InstalledVersion() +
                    " started; what it replaced is no longer kept");
}

void HotFixManager::EndScripts() {
  // As the account switch does: the failed scripts' interface and per-frame looper go first.
  if (auto uiRoot = engine::SceneObject::Find("UIRoot")) {
    uiRoot->SetName("uirootDestroyed");
    uiRoot->SetActive(false);
    uiRoot->Destroy();
  }
  if (engine::Alive(shared().main)) {
    if (auto looper = shared().main->GetComponent<lua::Looper>()) looper->Destroy();
  }
  engine::GameContext::Current().ReplaceScriptPart();
  // Everything the failed scripts and their start-up loaded came from content that goes.
  ResourceManagement::ResourceManager::Discard();
  const std::string platform(platformString);
  ResourceManagement::ResourceManager::instance().SetPaths(PackagedBundleRoot(platform),
                                                           DownloadedBundleRoot(platform));
  shared()._luaFiles.clear();
}

engine::FrameTask HotFixManager::RestoreLastGood(std::string why) {
  const auto began = std::chrono::steady_clock::now();
  hotfix::LastGoodContent kept = MakeKept();
  std::optional<hotfix::KeptPlan> plan = kept.Load();
  if (!plan) {
    engine::Log::Exception(why);
    co_return;
  }
  EndScripts();
  engine::Log::Error("hot update: the scripts of content version " + plan->pendingVersion +
                     " failed before their start returned (" + why +
                     "); restoring the last good content, version " + plan->goodVersion);
  Send("UpdateLabelProgress", std::string("正在恢复上一版本"));
  const std::string statePath =
      hotfix::ReleaseState::PathIn(engine::Application::PersistentDataPath());
  size_t files = 0;
  // One step a frame, each logged once done: the screen shows where the restore is, and a
  // restore cut short anywhere is completed by the next start.
  std::string error;
  for (int step = 1; step <= 4 && error.empty(); ++step) {
    try {
      switch (step) {
        case 1:
          kept.BeginRestore(*plan);
          break;
        case 2:
          files = kept.RestoreBundles(*plan);
          break;
        case 3:
          kept.RestoreFiles(*plan);
          break;
        case 4:
          kept.RestoreList();
          kept.EndRestore(*plan, statePath);
          break;
      }
    } catch (const std::exception& e) {
      error = e.what();
      break;
    }
    engine::Log::Info("hot update: restore step " + std::to_string(step) + " of 4 done");
    hotfix::KillPoint("restore-" + std::to_string(step));
    Send("UpdateSliderProgress1", step / 4.0);
    co_await engine::NextFrame();
  }
  if (!error.empty()) {
    OfferRetry("无法恢复上一版本（" + error + "），请重试", [why] { return RestoreLastGood(why); });
    co_return;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
  hotfix::UpdateTelemetry::Current().Rollback(plan->pendingVersion, InstalledVersion(), files,
                                              took.count());
  NoteInstalledVersion("restored after the scripts of version " + plan->pendingVersion +
                       " failed, which is not installed again until a newer release is offered");
  shared().main->StartTask(LoadStart());
}
