#include "hotfix/HotFixManager.h"

#include <fmt/format.h>
#include <sys/statvfs.h>

#include <charconv>
#include <filesystem>

#include "bridge/LuaCaller.h"
#include "engine/assets/AssetBundle.h"
#include "engine/assets/TextAsset.h"
#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/core/Text.h"
#include "engine/io/Application.h"
#include "engine/io/AtomicFile.h"
#include "engine/io/LocalFile.h"
#include "engine/io/WebRequest.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/UiTransform.h"
#include "host/config/GlobalDefine.h"
#include "host/config/MainBase.h"
#include "hotfix/BundleDownload.h"
#include "hotfix/HotFixSettings.h"
#include "hotfix/HotFixUIBehavior.h"
#include "hotfix/ListComparison.h"
#include "hotfix/PackageSignature.h"
#include "hotfix/SourceStart.h"
#include "hotfix/StartupFetch.h"
#include "hotfix/SwitchAccUIBehavior.h"
#include "hotfix/UpdateJournal.h"
#include "lua/ExportRegistry.h"
#include "lua/FrameTasks.h"
#include "lua/State.h"
#include "resources/ResourceManager.h"
#include "util/Utils.h"

namespace fs = std::filesystem;

struct HotFixManager::Shared {
  HotFixManager* current = nullptr;
  std::string _resPath;
  std::string _luaPath;
  std::string _abPath;
  std::vector<std::string> _luaFiles;
  XmlDictionary _fileDic;
  MainBase* main = nullptr;
  std::shared_ptr<engine::SceneObject> hotFixUI;
  int32_t changedItemCount = 0;
  double updateSize = 0;
  std::string updateUnit;  // not read
  int32_t m_downLoadCount = 0;
  bool isShowDown = true;
  bool fileChanged = false;
  XmlDictionary listOld;
  XmlDictionary listNew;
  std::vector<std::string> keyList;
  // The local list had to start again empty in this game: the check then takes what the bundle
  // store holds as installed.
  bool localListRestarted_ = false;
  ScriptStartResult lastStart;
};

HotFixManager::Shared& HotFixManager::shared() {
  return engine::GameSlot<Shared>();
}

namespace {

// The game's Lua state: it lives in the script part, so it goes with the bridge's handles
// whenever the scripts are replaced.
struct ScriptState {
  std::unique_ptr<lua::State> state;
};

std::unique_ptr<lua::State>& StateSlot() {
  return engine::ScriptSlot<ScriptState>().state;
}

constexpr int kAskAbove = 15;  // more changed files than this: ask the player first

std::string Persistent() {
  return engine::Application::PersistentDataPath();
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

void MakeFolder(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
}

std::string Describe(const engine::WebRequest& r) {
  return r.Error().empty() ? std::string("no reply") : r.Error();
}

HotFixUIBehavior* Screen() {
  if (!engine::Alive(HotFixManager::shared().hotFixUI)) return nullptr;
  auto ui = HotFixManager::shared().hotFixUI->GetComponent<HotFixUIBehavior>();
  return ui.get();
}

// One synchronous step of a script start. A failure (a script error in "Init.lua" or in
// "_G.Start", a state that cannot be made) ends the start: the error, with the script's
// traceback, goes to the log and becomes the start's outcome, for whoever waits on it.
template <class Step>
bool StartStep(Step&& step) {
  try {
    step();
    return true;
  } catch (const std::exception& e) {
    engine::Log::Error(std::string("the scripts failed to start: ") + e.what());
    auto& outcome = HotFixManager::shared().lastStart;
    outcome.state = HotFixManager::ScriptStartState::Failed;
    outcome.error = e.what();
    return false;
  }
}

void Started() {
  HotFixManager::shared().lastStart = {HotFixManager::ScriptStartState::Started, {}};
}

// The loose scripts' folder, when there is one: the extra search path of an installed start, or
// the source folder of a start from source.
void AddScriptPath(lua::State& state) {
  if (!HotFixManager::shared()._luaPath.empty())
    state.AddSearchPath(HotFixManager::shared()._luaPath);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

HotFixManager::HotFixManager(MainBase& m) {
  shared().main = &m;
  shared().current = this;
  newpath = Persistent() + "/" + std::string(_newXmlName);
  hotFixCanvas = engine::SceneObject::Find("HotFixCanvas");
  shared().hotFixUI = engine::SceneObject::Find("HotFixCanvas/HotFixUI");
  if (engine::Alive(shared().hotFixUI)) {
    engine::Transform& t = shared().hotFixUI->GetTransform();
    t.SetLocalPosition({0, 0, 0});
    if (engine::UiTransform* rect = shared().hotFixUI->GetUiTransform()) {
      rect->SetOffsetMin({0, 0});
      rect->SetOffsetMax({0, 0});
    }
    t.SetLocalScale({1, 1, 1});
  } else {
    engine::Log::Warning("hot update: no progress screen HotFixCanvas/HotFixUI in the scene");
  }
  shared().m_downLoadCount = 0;
}

HotFixManager::~HotFixManager() {
  // A driver that ends with its game finds the game's state gone already.
  if (Shared* s = engine::FindGameSlot<Shared>(); s && s->current == this) {
    s->current = nullptr;
    s->main = nullptr;
  }
}

HotFixManager* HotFixManager::Current() {
  return shared().current;
}

lua::State* HotFixManager::LuaState() {
  ScriptState* script = engine::GameContext::Current().Script().Find<ScriptState>();
  return script ? script->state.get() : nullptr;
}

std::string HotFixManager::StagingRoot() {
  return Persistent() + "/HotFixStaging/";
}

void HotFixManager::Send(const std::string& message, const engine::MessageArg& arg) {
  if (engine::Alive(shared().hotFixUI)) engine::SendMessage(*shared().hotFixUI, message, arg);
}

void HotFixManager::OfferRetry(const std::string& text, std::function<engine::FrameTask()> retry) {
  engine::Log::Error("hot update: " + text);
  HotFixUIBehavior* ui = Screen();
  if (!ui) {
    engine::Log::Error("hot update: no progress screen to offer a retry on; the update stops");
    return;
  }
  ui->ShowRetry(text, [retry = std::move(retry)] {
    if (engine::Alive(shared().main)) shared().main->StartTask(retry());
  });
}

bool HotFixManager::IsUpdateSkipped() {
  const auto platform = engine::Application::Platform();
  return engine::Application::IsEditor() || platform == engine::RuntimePlatform::WindowsPlayer;
}

std::string HotFixManager::ModuleBundleName(const std::string& module) {
  std::string path = module;
  for (char& c : path) {
    c = c == '.' ? '/' : engine::text::LowerChar(c);
  }
  return "lua/" + path + ".lua.bytes" + std::string(GlobalDefine::ABSuffix);
}

std::vector<std::string> HotFixManager::SplitModuleList(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
      if (i > start) lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return lines;
}

std::string HotFixManager::SizeText(double bytes) {
  std::string text = fmt::format("{:.2f}", bytes / 1024 / 1024);
  double back = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
  if (ec == std::errc() && end == text.data() + text.size() && back < static_cast<double>(0.2f)) {
    text = "0.2";
  }
  return text;
}

// ---- the update ------------------------------------------------------------------------------

engine::FrameTask HotFixManager::DownFile(std::string url, std::string savePath, bool* ok) {
  auto request = engine::WebRequest::GetToFile(url, savePath);
  // A list may be large and the network slow: only a transfer that stops is given up.
  request->SetStallLimit(hotfix::DownloadStall());
  request->Send();
  co_await request;
  const bool success = request->GetResult() == engine::WebRequest::Result::Success;
  if (!success) engine::Log::Warning("hot update: " + url + ": " + Describe(*request));
  if (ok) *ok = success;
}

engine::FrameTask HotFixManager::DownFile_New(std::string url, std::string savePath, bool* ok) {
  co_await DownFile(std::move(url), std::move(savePath), ok);
}

engine::FrameTask HotFixManager::FetchList(std::string url, std::string savePath, bool* ok,
                                           std::string* tooLarge) {
  const uint64_t cap = hotfix::ListMaxBytes();
  auto request = engine::WebRequest::GetToFile(url, savePath);
  // A list may be large and the network slow: only a transfer that stops is given up.
  request->SetStallLimit(hotfix::DownloadStall());
  request->SetMaxBodyBytes(cap);
  request->Send();
  co_await request;
  *ok = request->GetResult() == engine::WebRequest::Result::Success;
  tooLarge->clear();
  if (*ok) co_return;
  engine::Log::Warning("hot update: " + url + ": " + Describe(*request));
  if (hotfix::IsTooLarge(*request)) {
    *tooLarge =
        "超过" + HotFixUIBehavior::Format2(static_cast<double>(cap) / 1024 / 1024) + "M的上限";
  }
}

engine::FrameTask HotFixManager::Copy2LocalXml() {
  Utils::SetCopyState(_apkXmlPath(), localXmlPath(), false);
  co_await Utils::CopyFile();
}

std::unique_ptr<hotfix::UpdateJournal> HotFixManager::MakeJournal() {
  return std::make_unique<hotfix::UpdateJournal>(StagingRoot(), BundleStorePath());
}

// The module list and the bundle manifest, fetched into the staging folder and installed with
// the bundles: (staged, target).
std::vector<std::pair<std::string, std::string>> HotFixManager::StagedSmallFiles() {
  const std::string staging = StagingRoot();
  return {{staging + "LuaManifest.txt", Persistent() + std::string(_luaManifest)},
          {staging + std::string(platformString) + ".manifest", _localAbPlatformPath()}};
}

engine::FrameTask HotFixManager::HotFixStart() {
  Send("UpdateLabelProgress",
       std::string(GlobalDefine::TextOf(GlobalDefine::HotFixState::InitGame)));
  Send("UpdateSliderProgress1", 0.0);

  engine::Log::Info("22222: InitializePlatform ------- ");
  if (engine::Alive(shared().main)) shared().main->_platform = std::string(platformString);
  Send("UpdateSliderProgress1", 0.2);

  engine::Log::Info("2222222-------- InitializePath");
  const std::string persistent = Persistent();
  const std::string platform(platformString);
  shared()._resPath = persistent;
  shared()._abPath = persistent + "/AssetBundles/" + platform + "/";
  SetPlatformPaths(platform);
  ResourceManagement::ResourceManager::instance().SetPaths(PackagedBundleRoot(platform),
                                                           DownloadedBundleRoot(platform));
  Send("UpdateSliderProgress1", 0.4);

  if (const hotfix::SourceStart* source = hotfix::FindSourceStart()) {
    // The content is the source folder as it is now: nothing to compare, nothing to fetch.
    // Both roots: there is one copy of each bundle, and no download in front of it.
    ResourceManagement::ResourceManager::instance().SetPaths(source->bundles, source->bundles);
    shared()._luaPath = source->scripts;
    shared().main->StartTask(LoadStart());
    co_return;
  }

  if (IsUpdateSkipped()) {
    shared().main->StartTask(LoadStart());
    co_return;
  }

  // A save killed midway leaves its temporary file; nothing else would ever remove it.
  engine::io::RemoveStaleTemporaries(localXmlPath());
  if (!Exists(localXmlPath())) {
    co_await Copy2LocalXml();
    if (!Exists(localXmlPath())) {
      OfferRetry("无法复制本地资源列表 " + _apkXmlPath() + "，请重试",
                 [this] { return HotFixStart(); });
      co_return;
    }
  }
  try {
    // Before anything records into it: a torn list would refuse every start.
    if (LoadXmlTools::ReplaceUnreadableLocalList()) shared().localListRestarted_ = true;
  } catch (const std::exception& e) {
    OfferRetry(std::string("无法重建本地资源列表（") + e.what() + "），请重试",
               [this] { return HotFixStart(); });
    co_return;
  }
  try {
    MakeJournal()->Recover();
  } catch (const std::exception& e) {
    OfferRetry(std::string("无法完成上次未完成的更新（") + e.what() + "），请重试",
               [this] { return HotFixStart(); });
    co_return;
  }

  bool listed = false;
  co_await RefreshLists(&listed);
  if (!listed) co_return;

  Send("UpdateSliderProgress1", 1.0);
  Send("UpdateLabelProgress", std::string("检查本地资源"));
  Send("UpdateSliderProgress1", 0.0);
  co_await CheckXmlVersion();
}

// Steps 6 to 8: the module list, the bundle manifest and the server's package list (and its
// signature). Any of them missing ends the update here with a retry choice: going on with an
// old copy would install against a list that is not the server's.
engine::FrameTask HotFixManager::RefreshLists(bool* ok) {
  *ok = false;
  const std::string persistent = Persistent();
  const auto small = StagedSmallFiles();
  auto retry = [this] { return HotFixStart(); };
  auto failed = [&](const std::string& what, const std::string& why) {
    if (why.empty()) {
      OfferRetry("获取更新信息失败（" + what + "），请检查网络后重试", retry);
    } else {
      OfferRetry("更新信息过大（" + what + "：" + why + "），请稍后重试", retry);
    }
  };

  Send("UpdateSliderProgress1", 0.5);
  MakeFolder(persistent + "/AssetBundles");
  Send("UpdateSliderProgress1", 0.6);
  MakeFolder(persistent + "/AssetBundles/" + std::string(platformString));
  MakeFolder(StagingRoot());
  Send("UpdateSliderProgress1", 0.7);
  bool got = false;
  std::string tooLarge;
  co_await FetchList(_serverLuaManifestPath(), small[0].first, &got, &tooLarge);
  if (!got) {
    failed(_serverLuaManifestPath(), tooLarge);
    co_return;
  }

  Send("UpdateSliderProgress1", 0.8);
  co_await FetchList(_serverAbPlatformPath(), small[1].first, &got, &tooLarge);
  if (!got) {
    failed(_serverAbPlatformPath(), tooLarge);
    co_return;
  }

  Send("UpdateSliderProgress1", 0.9);
  // An old copy must never stand in for a list that could not be fetched.
  std::error_code ec;
  fs::remove(newXmlPath(), ec);
  co_await FetchList(serverXmlPath(), newXmlPath(), &got, &tooLarge);
  if (!got) {
    failed(serverXmlPath(), tooLarge);
    co_return;
  }

  const std::string key = hotfix::PackageListPublicKey();
  if (!key.empty()) {
    const std::string sigUrl = serverXmlPath() + std::string(hotfix::kSignatureSuffix);
    auto sig = engine::WebRequest::Get(sigUrl);
    sig->SetTimeout(hotfix::RequestTimeout());
    sig->SetMaxBodyBytes(hotfix::ListMaxBytes());
    sig->Send();
    co_await sig;
    std::string list;
    std::string why;
    if (sig->GetResult() != engine::WebRequest::Result::Success) {
      why = "签名文件 " + sigUrl + " 无法获取: " + Describe(*sig);
    } else if (engine::io::ReadLocalFile(newXmlPath(), list) != 0) {
      why = "cannot read " + newXmlPath();
    } else {
      hotfix::VerifyPackageListSignature(key, list, sig->Bytes(), &why);
    }
    if (!why.empty()) {
      fs::remove(newXmlPath(), ec);
      OfferRetry("更新列表签名校验失败，未安装任何内容（" + why + "）", retry);
      co_return;
    }
  }
  *ok = true;
}

engine::FrameTask HotFixManager::CheckXmlVersion() {
  shared().keyList.clear();
  shared().listOld.Clear();
  shared().listNew.Clear();
  shared().changedItemCount = 0;
  shared().updateSize = 0;
  auto retry = [this] { return HotFixStart(); };

  if (!Exists(localXmlPath())) co_return;
  try {
    shared().listOld = LoadXmlTools::GetXmlInfo(localXmlPath());
    Send("UpdateSliderProgress1", 0.2);
    if (!Exists(newpath)) co_return;
    shared().listNew = LoadXmlTools::GetXmlInfo(newpath);
    Send("UpdateSliderProgress1", 0.4);
    hotfix::ListChanges changes =
        hotfix::CompareLists(shared().listOld, shared().listNew, GlobalDefine::isDownObb(),
                             shared().localListRestarted_ ? BundleStorePath() : std::string());
    // What the store holds already is installed: record it, as a download would have.
    if (!changes.inStore.empty()) LoadXmlTools::SetLocalXmlAttributeValues(changes.inStore);
    shared().keyList = std::move(changes.names);
    shared().changedItemCount = static_cast<int32_t>(shared().keyList.size());
    shared().updateSize = changes.bytes;
    if (shared().changedItemCount > 0) shared().fileChanged = true;
  } catch (const PackageListError& e) {
    OfferRetry(std::string("更新列表无法读取（") + e.what() + "）", retry);
    co_return;
  } catch (const engine::IoError& e) {
    OfferRetry(std::string("安装更新失败（") + e.what() + "），请重试", retry);
    co_return;
  }
  Send("UpdateSliderProgress1", 0.6);

  if (shared().changedItemCount == 0) {
    std::error_code ec;
    fs::remove(Persistent() + "/PackageConfigNew.xml", ec);
    Send("UpdateSliderProgress1", 1.0);
    if (Install()) shared().main->StartTask(LoadStart());
    co_return;
  }

  Send("UpdateSliderProgress1", 1.0);
  if (shared().changedItemCount <= kAskAbove) {
    shared().isShowDown = false;
    Send("UpdateLabelProgress", std::string("正在加载"));
    shared().main->StartTask(StartCheckFile());
    co_return;
  }
  shared().isShowDown = true;
  const std::string text = SizeText(shared().updateSize);
  Send("ShowDownLoadSure", GlobalDefine::isDownObb() ? "准备下载资源包，共" + text + "M,是否继续"
                                                     : "本次有" + text + "M更新，是否开始更新");
}

bool HotFixManager::CheckFreeSpace() {
  struct statvfs st {};
  const std::string persistent = Persistent();
  if (::statvfs(persistent.c_str(), &st) != 0) return true;  // unknown: let the writes tell
  const double available = static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize);
  const double needed = shared().updateSize + static_cast<double>(hotfix::FreeSpaceMarginBytes());
  if (available >= needed) return true;
  OfferRetry("存储空间不足：本次更新需要" + HotFixUIBehavior::Format2(needed / 1024 / 1024) +
                 "M，可用" + HotFixUIBehavior::Format2(available / 1024 / 1024) +
                 "M，请清理空间后重试",
             [this] { return StartCheckFile(); });
  return false;
}

engine::FrameTask HotFixManager::StartCheckFile() {
  // A retry starts the count again: files verified by an earlier attempt are counted as they
  // are found again in the staging folder.
  shared().m_downLoadCount = 0;
  shared()._fileDic.Clear();
  if (!CheckFreeSpace()) co_return;
  if (shared().isShowDown)
    Send("StartCheck",
         fmt::format("{}", shared().updateSize) + ";" + std::to_string(shared().changedItemCount));

  std::vector<hotfix::BundleItem> items;
  try {
    for (const std::string& name : shared().keyList) {
      const XmlClass* entry = shared().listNew.Find(name);
      items.push_back({name, entry->md5, ParseBundleSize(name, entry->size), BundleAddress(name)});
    }
  } catch (const PackageListError& e) {
    OfferRetry(std::string("更新列表无法读取（") + e.what() + "）",
               [this] { return HotFixStart(); });
    co_return;
  }
  hotfix::DownloadOptions options;
  options.concurrency = hotfix::DownloadConcurrency();
  options.retries = hotfix::DownloadRetries();
  options.backoffSeconds = hotfix::DownloadRetryBackoff();
  options.stallSeconds = hotfix::DownloadStall();
  options.timeoutSeconds = hotfix::DownloadTimeout();
  options.chunkBytes = hotfix::DownloadChunkBytes();
  hotfix::BundleDownload download(StagingRoot(), std::move(items), options);

  std::vector<hotfix::BundleDownload::Result> failures;
  for (;;) {
    for (const auto& r : download.Poll()) {
      const hotfix::BundleItem& item = download.Items()[r.index];
      ++shared().m_downLoadCount;
      if (shared().isShowDown) Send("UpdateCheck", int64_t{shared().m_downLoadCount});
      if (!r.ok) {
        engine::Log::Error("hot update: download failed: " + item.name + ": " + r.error);
        failures.push_back(r);
        continue;
      }
      const XmlClass& entry = *shared().listNew.Find(item.name);
      if (const XmlClass* old = shared()._fileDic.Find(item.name)) {
        engine::Log::Error("写文件  wtf 这TMD也有一样的");
        engine::Log::Error("old...." + item.name + " || " + old->md5);
        shared()._fileDic.Set(item.name, entry);
        engine::Log::Error("new...." + item.name + " || " + entry.md5);
      } else {
        shared()._fileDic.Set(item.name, entry);
      }
    }
    if (download.Done()) break;
    co_await engine::NextFrame();
  }

  if (!failures.empty()) {
    const auto& first = failures.front();
    const std::string name = download.Items()[first.index].name;
    std::string text = "下载失败：" + name + "（" + first.error + "）";
    if (failures.size() > 1) text += "，另有" + std::to_string(failures.size() - 1) + "个文件失败";
    OfferRetry(text + "，请检查网络后重试", [this] { return StartCheckFile(); });
    co_return;
  }

  if (!Install()) co_return;
  Send("HideLabel");
  shared().main->StartTask(LoadStart());
  co_await engine::NextFrame();
}

namespace {

std::vector<LoadXmlTools::Record> RecordsOf(const XmlDictionary& dic) {
  std::vector<LoadXmlTools::Record> records;
  records.reserve(dic.Count());
  for (const auto& [name, value] : dic) {
    records.push_back({name, "ResourceMD5", value.md5 + "," + value.size});
  }
  return records;
}

}  // namespace

engine::FrameTask HotFixManager::SetLocalXmlAttributeValueForAll(XmlDictionary dic) {
  LoadXmlTools::SetLocalXmlAttributeValues(RecordsOf(dic));
  co_return;
}

// Moves the verified update into place through the journal and records it, in key-list order
// whatever order the files arrived in. Completes within the calling frame.
bool HotFixManager::Install() {
  XmlDictionary ordered;
  std::vector<hotfix::UpdateJournal::Bundle> bundles;
  for (const std::string& name : shared().keyList) {
    if (const XmlClass* e = shared()._fileDic.Find(name)) {
      ordered.Set(name, *e);
      bundles.push_back({name, e->md5, e->size});
    }
  }
  std::vector<hotfix::UpdateJournal::File> files;
  for (const auto& [staged, target] : StagedSmallFiles()) {
    // A fetched copy that equals the installed file needs no move (the common start with
    // nothing to update costs no journal then).
    std::string fresh, installed;
    if (engine::io::ReadLocalFile(staged, fresh) == 0 &&
        engine::io::ReadLocalFile(target, installed) == 0 && fresh == installed) {
      continue;
    }
    files.push_back({staged, target});
  }
  std::string error;
  if (bundles.empty() && files.empty()) {
    std::error_code ec;
    fs::remove_all(StagingRoot(), ec);
    return true;
  }
  try {
    auto journal = MakeJournal();
    journal->Write(bundles, files);
    journal->MoveBundles();
    LoadXmlTools::SetLocalXmlAttributeValues(RecordsOf(ordered));
    journal->Finish();
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) {
    OfferRetry("安装更新失败（" + error + "），请重试", [this] { return HotFixStart(); });
    return false;
  }
  return true;
}

// ---- the script start-up ---------------------------------------------------------------------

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
  // From source the modules are found by name in their folder; there is no list to read.
  if (!shared()._luaFiles.empty() || hotfix::FindSourceStart()) return;
  const std::string local = Persistent() + std::string(_luaManifest);
  std::string text;
  if (!Exists(local) || engine::io::ReadLocalFile(local, text) != 0) {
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
  if (const hotfix::SourceStart* source = hotfix::FindSourceStart()) {
    // Loose files (the search path), unless the code is given as it was.
    if (source->modules.empty()) return;
    state->SetBundleMode(true);
    for (const auto& [name, code] : source->modules) state->AddModule(name, code);
    return;
  }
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

engine::FrameTask HotFixManager::InitializeToLua() {
  shared().lastStart = {};
  if (!StartStep([] {
        StateSlot() = std::make_unique<lua::State>();
        AddScriptPath(*StateSlot());
        LoadLuaAssetBundles();
        engine::Log::Info("888888888 ------- InitializeToLua -------------- ");
        StateSlot()->Start();
      })) {
    co_return;
  }
  lua::State& state = *StateSlot();
  Send("SetProgressValue", 0.6);
  co_await engine::NextFrame();

  if (!StartStep([&state] { lua::ExportRegistry::Instance().RegisterAll(state); })) co_return;
  Send("SetProgressValue", 0.7);
  co_await engine::NextFrame();

  // The binder turns script functions into C++ callbacks as they are passed, so there is no
  // delegate factory to prepare; the step keeps its frame and its progress value.
  Send("SetProgressValue", 0.8);
  co_await engine::NextFrame();

  if (!StartStep([&state] { lua::RegisterFrameTasks(state, *shared().main); })) co_return;
  Send("SetProgressValue", 0.9);
  co_await engine::NextFrame();

  if (!StartStep([&state] { LuaCaller::Instance().Init(&state); })) co_return;
  Send("SetProgressValue", 1.0);
  co_await engine::NextFrame();

  if (!StartStep([] { LuaCaller::Instance().CallGameStart(); })) co_return;
  Started();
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

  shared().lastStart = {};
  if (!StartStep([] {
        StateSlot() = std::make_unique<lua::State>();
        // From source the loose files are the only place the scripts are; an installed start
        // restarts from its bundles alone.
        if (hotfix::FindSourceStart()) AddScriptPath(*StateSlot());
      })) {
    co_return;
  }
  progress(0.2f);
  co_await engine::NextFrame();

  if (!StartStep([] { LoadLuaAssetBundles(); })) co_return;
  progress(0.3f);
  co_await engine::NextFrame();

  if (!StartStep([] { StateSlot()->Start(); })) co_return;
  progress(0.4f);
  co_await engine::NextFrame();

  if (!StartStep([] { lua::ExportRegistry::Instance().RegisterAll(*StateSlot()); })) co_return;
  progress(0.6f);
  co_await engine::NextFrame();

  progress(0.8f);  // the delegate factory step (nothing to prepare, see InitializeToLua)
  co_await engine::NextFrame();

  if (!StartStep([] { LuaCaller::Instance().Init(StateSlot().get()); })) co_return;
  progress(1.0f);
  co_await engine::NextFrame();

  if (!StartStep([] { LuaCaller::Instance().CallGameStart(); })) co_return;
  Started();
  if (engine::Alive(ui) && engine::Alive(ui->cameraObj)) ui->cameraObj->SetActive(false);
}

void HotFixManager::ReloadScripts() {
  shared().lastStart = {};
  engine::GameContext::Current().ReplaceScriptPart();
  if (!StartStep([] {
        StateSlot() = std::make_unique<lua::State>();
        lua::State& state = *StateSlot();
        AddScriptPath(state);
        LoadLuaAssetBundles();
        state.Start();
        lua::ExportRegistry::Instance().RegisterAll(state);
        if (engine::Alive(shared().main)) lua::RegisterFrameTasks(state, *shared().main);
        LuaCaller::Instance().Init(&state);
        LuaCaller::Instance().CallGameStart();
      })) {
    return;
  }
  Started();
}

const HotFixManager::ScriptStartResult& HotFixManager::LastScriptStart() {
  return shared().lastStart;
}
