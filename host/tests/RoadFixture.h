// The start road in one test process: a content source packed by `keel pack`'s code, the
// content server tree served by a real nginx on loopback, the packed application package with
// the demo's first scene, and a player on the virtual clock that runs the host from its first
// frame. Each Run() is one process start: every process-wide value is put back first, the
// persistent folder is kept, so runs see what earlier runs installed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bridge/LuaCaller.h"
#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine/io/Application.h"
#include "engine/io/IoSettings.h"
#include "engine/io/WebRequest.h"
#include "engine/player/Player.h"
#include "engine/player/Time.h"
#include "engine/scene/Messages.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/TypeRegistry.h"
#include "engine/testing/HeldReplyServer.h"
#include "engine/testing/NginxServer.h"
#include "engine/testing/TempDir.h"
#include "engine/testing/Wait.h"
#include "engine/ui/Button.h"
#include "engine/ui/Text.h"
#include "engine/ui/UiTypes.h"
#include "host/LuaExports.h"
#include "host/Main.h"
#include "host/Provider.h"
#include "host/config/ConfigSettings.h"
#include "hotfix/BundleDownload.h"
#include "hotfix/HotFixManager.h"
#include "hotfix/HotFixSettings.h"
#include "hotfix/HotFixUIBehavior.h"
#include "hotfix/LoadXmlTools.h"
#include "lua/ExportRegistry.h"
#include "lua/LuaExports.h"
#include "packager/Release.h"
#include "packager/Signer.h"
#include "packager/testing/SigningKey.h"
#include "resources/LuaExports.h"
#include "resources/ResourceManager.h"
#include "resources/ResourcesSettings.h"
#include "sdk/SdkTypes.h"
#include "util/Utils.h"
#include "widgets/WidgetTypes.h"

namespace road {

namespace fs = std::filesystem;

// Notes every progress message the screen receives, in order.
class ProgressProbe : public engine::Component {
  KEEL_OBJECT(ProgressProbe, engine::Component)

 public:
  struct Got {
    std::string name;
    std::string arg;
  };
  static inline std::vector<Got> got;

  static void Register() {
    auto b = engine::TypeRegistry::Register<ProgressProbe>("ProgressProbe");
    for (const char* name : {"UpdateLabelProgress", "UpdateSliderProgress1", "SetProgressMax",
                             "SetProgressValue", "StartCheck", "UpdateCheck", "UpdateCheckBytes",
                             "ShowDownLoadSure", "HideLabel", "StopUpdateTips"}) {
      b.Entry().messages[name] = [name](engine::Component&, const engine::MessageArg& a) {
        got.push_back({name, Text(a)});
      };
    }
  }
  static std::string Text(const engine::MessageArg& a) {
    if (std::holds_alternative<std::string>(a)) return std::get<std::string>(a);
    if (std::holds_alternative<double>(a)) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%g", std::get<double>(a));
      return buf;
    }
    if (std::holds_alternative<int64_t>(a)) return std::to_string(std::get<int64_t>(a));
    return "";
  }
  // The arguments of every message of that name.
  static std::vector<std::string> Of(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& g : got) {
      if (g.name == name) out.push_back(g.arg);
    }
    return out;
  }
};

using keel::testing::MakeSigningKey;

inline std::string Lines(const std::vector<std::string>& modules) {
  std::string s;
  for (const auto& m : modules) s += m + "\n";
  return s;
}

class RoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keel::testing::NginxServer::Available()) GTEST_SKIP() << "no nginx";
    engine::Log::SetHandler(&engine::Log::Silent);
    // The content: a script start that reports through the log, a module, a few assets.
    WriteSource("Lua/Init.lua", R"(
local Game = require "Game.Main"
function Start()
  Engine.SceneObject.New("UIRoot")
  Engine.Log.Info("road: start " .. Game.Name() .. " frame " .. Engine.Time.frameCount ..
                  " platform " .. tostring(Provider.Platform))
end
function Update()
  Engine.Log.Info("road: update " .. Engine.Time.frameCount)
end
function OnApplicationFocus(focus)
  Engine.Log.Info("road: focus " .. tostring(focus))
end
)");
    WriteSource("Lua/Game/Main.lua", "local M = {}\nfunction M.Name() return 'v1' end\nreturn M\n");
    WriteSource("Data/Hello.txt", "hello");
    dir_.Write("hotfix/hotfixBG.txt", "1|null");
    dir_.Write("hotfix/TipsLabel.txt", "one\ntwo\n");
    // The application package source: the demo's first scene.
    dir_.Write("app/scenes/scenes.txt", "First\n");
    std::string scene = KEEL_SOURCE_DIR;
    scene += "/demo/app/scenes/First.json";
    dir_.Write("app/scenes/First.json", keel::testing::ReadFile(scene));
    dir_.Write("app/assets/emoji.txt", "[smile]\n");
  }

  void TearDown() override {
    EndProcess();
    engine::WebRequest::ShutdownWorker();
  }

 public:
  void WriteSource(const std::string& rel, const std::string& bytes) {
    dir_.Write("src/" + rel, bytes);
  }

 protected:
  // Packs the source into out/ (content server tree and application package); `adjust` may
  // change the options first (a version, a rollback).
  packager::ReleaseResult Pack(packager::Ship ship = packager::Ship::None,
                               const std::string& signKey = "",
                               const std::function<void(packager::ReleaseOptions&)>& adjust = {}) {
    packager::ReleaseOptions o;
    o.source = dir_ / "src";
    o.output = dir_ / "out";
    o.appSource = dir_ / "app";
    o.hotfixSource = dir_ / "hotfix";
    o.ship = ship;
    o.signKey = signKey;
    o.progress = nullptr;
    o.serverList = "2;127.0.0.1:9999";
    if (adjust) adjust(o);
    packager::ReleaseResult r = packager::PackRelease(o);
    EXPECT_TRUE(r.ok) << r.error;
    return r;
  }

  // The content server as one whose lists are made by other means than the packer (tests that
  // change a list after packing): it publishes no release record.
  void DropReleaseRecord() const { fs::remove(Content() + "/Release.json"); }

  std::string Content() const {
    const std::string sub = config::ConfigValue("config.sub_channel.publisher_android");
    return dir_ / ("out/server/" + sub + "/" + sub);
  }

  // A bundle's address path on the content server and its file in the served tree.
  std::string BundlePath(const std::string& name) const {
    const std::string sub = config::ConfigValue("config.sub_channel.publisher_android");
    return "/" + sub + "/" + sub + "/AssetBundles/Android/" + name + ".ab";
  }
  std::string BundleOnServer(const std::string& name) const {
    return Content() + "/AssetBundles/Android/" + name + ".ab";
  }

  // Where the update keeps the bytes of a bundle of the server's list while they arrive.
  std::string PartialOf(const std::string& name) const {
    const XmlDictionary list = LoadXmlTools::GetXmlInfo(Content() + "/PackageConfig.xml");
    const XmlClass* entry = list.Find(name);
    EXPECT_TRUE(entry) << name;
    if (!entry) return "";
    return hotfix::BundleDownload::StagedPath(Persistent("HotFixStaging/"),
                                              {name, entry->md5, 0, ""});
  }

  // Serves the packed tree, or the tree at `root` (a copy of an earlier release).
  void Serve(keel::testing::NginxServer::Options options = {}, const std::string& root = "") {
    nginx_ = std::make_unique<keel::testing::NginxServer>(root.empty() ? dir_ / "out/server" : root,
                                                          options);
  }

  // The process dies: no frame runs any more, and everything its game held is gone.
  void EndProcess() {
    player_.reset();
    log_.reset();
    game_.reset();
    ProgressProbe::got.clear();
  }

  // One start of the host (a new process: a game of its own), with settings (key=value)
  // applied first; the first scene is loaded and no frame has run yet.
  void Start(const std::vector<std::string>& sets = {}) {
    EndProcess();
    game_ = std::make_unique<engine::GameContext>();
    engine::DefineIoSettings();
    config::DefineConfigSettings();
    hotfix::DefineHotFixSettings();
    ResourceManagement::DefineResourcesSettings();
    engine::Settings::Set("config.oss_path", nginx_->Url("/"));
    engine::Settings::Set("hotfix.download_retry_backoff_s", "0.01");
    for (const auto& s : sets) engine::Settings::SetFromAssignment(s);

    engine::Application::Configure(dir_ / "out/app", dir_ / "persistent");
    engine::RegisterUiTypes();
    RegisterHotFixTypes();
    RegisterHostTypes();
    RegisterSdkTypes();
    RegisterWidgetTypes();
    ProgressProbe::Register();
    auto& exports = lua::ExportRegistry::Instance();
    exports.Add("engine", &lua::RegisterEngineExports);
    exports.Add("resources", &RegisterResourcesExports);
    exports.Add("host", &RegisterHostExports);

    log_ = std::make_unique<engine::LogCapture>();
    player_ = std::make_unique<engine::Player>();
    ASSERT_TRUE(player_->LoadFirstScene());
    auto ui = engine::SceneObject::Find("HotFixCanvas/HotFixUI");
    ASSERT_TRUE(ui);
    ui->AddComponent<ProgressProbe>();
  }

  // Runs frames until `done` holds; false when 30 s of real time passed first (the transfers
  // run on the web worker in real time while frames run on the virtual clock).
  bool RunUntil(const std::function<bool()>& done) {
    return keel::testing::RunFramesUntil(*player_, done, std::chrono::seconds(30));
  }

  bool Started() const { return log_ && log_->Contains("road: start"); }
  bool Asking() const {
    auto ui = engine::SceneObject::Find("HotFixCanvas/HotFixUI");
    auto screen = ui ? ui->GetComponent<HotFixUIBehavior>() : nullptr;
    return screen && screen->IsAsking();
  }
  std::string Question() const {
    auto ui = engine::SceneObject::Find("HotFixCanvas/HotFixUI");
    return ui ? ui->GetComponent<HotFixUIBehavior>()->downloadText->text : "";
  }
  void Answer(bool yes) {
    auto ui = engine::SceneObject::Find("HotFixCanvas/HotFixUI")->GetComponent<HotFixUIBehavior>();
    (yes ? ui->sure : ui->cancel)->Press();
  }

  std::string Persistent(const std::string& rel = "") const { return dir_ / ("persistent/" + rel); }
  XmlDictionary LocalList() const {
    return LoadXmlTools::GetXmlInfo(Persistent("PackageConfig.xml"));
  }

  // Bundle requests since the server started (nginx's access log), optionally only those
  // whose line contains `part`.
  size_t BundleRequests(const std::string& part = "") const {
    std::istringstream log(nginx_->AccessLog());
    size_t n = 0;
    for (std::string line; std::getline(log, line);) {
      if (line.find("/AssetBundles/Android/") != std::string::npos &&
          line.find(".ab HTTP/") != std::string::npos && line.find(part) != std::string::npos) {
        ++n;
      }
    }
    return n;
  }

  keel::testing::TempDir dir_{"road"};
  std::unique_ptr<keel::testing::NginxServer> nginx_;
  std::unique_ptr<engine::GameContext> game_;  // the running process's game
  std::unique_ptr<engine::LogCapture> log_;
  std::unique_ptr<engine::Player> player_;
};

}  // namespace road
