#include "hotfix/HotFixManager.h"

#include <fmt/format.h>
#include <sys/statvfs.h>

#include <charconv>
#include <chrono>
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
#include "engine/io/PercentEncoding.h"
#include "engine/io/WebRequest.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/UiTransform.h"
#include "host/config/GlobalDefine.h"
#include "host/config/MainBase.h"
#include "hotfix/BundleDownload.h"
#include "hotfix/BundleInstall.h"
#include "hotfix/HotFixSettings.h"
#include "hotfix/HotFixUIBehavior.h"
#include "hotfix/JournalText.h"
#include "hotfix/LastGoodContent.h"
#include "hotfix/ListComparison.h"
#include "hotfix/PackageSignature.h"
#include "hotfix/PatchList.h"
#include "hotfix/ReleaseCheck.h"
#include "hotfix/ReleaseState.h"
#include "hotfix/SourceStart.h"
#include "hotfix/StartupFetch.h"
#include "hotfix/SwitchAccUIBehavior.h"
#include "hotfix/TransferRate.h"
#include "hotfix/UpdateJournal.h"
#include "hotfix/UpdateTelemetry.h"
#include "hotfix/detail/HotFixShared.h"
#include "lua/ExportRegistry.h"
#include "lua/FrameTasks.h"
#include "lua/State.h"
#include "resources/ResourceManager.h"
#include "util/Utils.h"

namespace fs = std::filesystem;

HotFixManager::Shared& HotFixManager::shared() {
  return engine::GameSlot<Shared>();
}

namespace {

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

std::shared_ptr<engine::WebRequest> HotFixManager::StartList(const std::string& url,
                                                             const std::string& savePath) {
  auto request = savePath.empty() ? engine::WebRequest::Get(url)
                                  : engine::WebRequest::GetToFile(url, savePath);
  // A list may be large and the network slow: only a transfer that stops is given up.
  request->SetStallLimit(hotfix::DownloadStall());
  request->SetMaxBodyBytes(hotfix::ListMaxBytes());
  return request->Send();
}

engine::FrameTask HotFixManager::AwaitList(std::shared_ptr<engine::WebRequest> request, bool* ok,
                                           std::string* tooLarge) {
  co_await request;
  *ok = request->GetResult() == engine::WebRequest::Result::Success;
  tooLarge->clear();
  if (*ok) co_return;
  engine::Log::Warning("hot update: " + request->Url() + ": " + Describe(*request));
  hotfix::UpdateTelemetry::Current().Fail(hotfix::CauseOf(*request), InstalledVersion());
  if (hotfix::IsTooLarge(*request)) {
    *tooLarge =
        "超过" +
        HotFixUIBehavior::Format2(static_cast<double>(hotfix::ListMaxBytes()) / 1024 / 1024) +
        "M的上限";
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
    // After the install journal: an install completed just now may have written the record
    // of what it kept.
    const auto began = std::chrono::steady_clock::now();
    if (const auto done = MakeKept().Recover(hotfix::ReleaseState::PathIn(persistent))) {
      // The rollback the killed process could not report.
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
      hotfix::UpdateTelemetry::Current().Rollback(done->plan.pendingVersion, InstalledVersion(),
                                                  done->files, took.count());
    }
  } catch (const std::exception& e) {
    OfferRetry(std::string("无法完成上次未完成的更新（") + e.what() + "），请重试",
               [this] { return HotFixStart(); });
    co_return;
  }
  NoteInstalledVersion(MakeKept().Pending() ? "is installed and has not started yet"
                                            : "is installed");
  WarnIfUnsigned();
  hotfix::UpdateTelemetry::Current().Begin(InstalledVersion());

  bool listed = false;
  co_await RefreshLists(&listed);
  if (!listed) co_return;

  Send("UpdateSliderProgress1", 1.0);
  Send("UpdateLabelProgress", std::string("检查本地资源"));
  Send("UpdateSliderProgress1", 0.0);
  co_await CheckXmlVersion();
}

// Steps 6 to 8: the module list, the bundle manifest and the server's package list, then the
// release record that vouches for them. Any of them missing ends the update here with a retry
// choice: going on with an old copy would install against a list that is not the server's.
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
  // An old copy must never stand in for a list that could not be fetched.
  std::error_code ec;
  fs::remove(newXmlPath(), ec);
  // The lists do not depend on one another: all of them are asked for at once, and the update
  // waits for them in its order.
  auto modules = StartList(_serverLuaManifestPath(), small[0].first);
  auto manifest = StartList(_serverAbPlatformPath(), small[1].first);
  auto packages = StartList(serverXmlPath(), newXmlPath());
  auto patchList = StartList(std::string(GlobalDefine::_hotfixServerPath()) + "/" +
                             std::string(hotfix::kPatchListName));
  // The record's signature is asked for with it: a server without records answers both with
  // a 404 at once, which costs less than a second round trip for every server that has one.
  const std::string recordUrl =
      GlobalDefine::_hotfixServerPath() + "/" + std::string(hotfix::kReleaseRecordName);
  auto record = StartSmall(recordUrl);
  auto recordSig = StartSmall(recordUrl + std::string(hotfix::kSignatureSuffix));

  Send("UpdateSliderProgress1", 0.7);
  bool got = false;
  std::string tooLarge;
  co_await AwaitList(modules, &got, &tooLarge);
  if (!got) {
    failed(_serverLuaManifestPath(), tooLarge);
    co_return;
  }

  Send("UpdateSliderProgress1", 0.8);
  co_await AwaitList(manifest, &got, &tooLarge);
  if (!got) {
    failed(_serverAbPlatformPath(), tooLarge);
    co_return;
  }

  Send("UpdateSliderProgress1", 0.9);
  co_await AwaitList(packages, &got, &tooLarge);
  if (!got) {
    failed(serverXmlPath(), tooLarge);
    co_return;
  }

  hotfix::ReleaseOffer offer;
  co_await FetchReleaseRecord(record, recordSig, &offer, &got);
  if (!got || !AcceptRelease(offer)) co_return;

  // Patches are a shortcut the server may offer: without them every bundle comes whole.
  co_await patchList;
  shared().patches = {};
  if (patchList->GetResult() == engine::WebRequest::Result::Success) {
    UsePatchList(patchList->Bytes(), patchList->Url());
  } else if (!hotfix::MeansAbsent(*patchList)) {
    engine::Log::Warning("hot update: " + patchList->Url() + ": " + Describe(*patchList) +
                         "; every changed bundle is fetched whole");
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
    // What the server no longer lists leaves the store with this update (kept until the new
    // content has started once). A local list that started again empty knows of nothing.
    shared().removed.clear();
    for (const auto& [name, entry] : shared().listOld) {
      if (!shared().listNew.ContainsKey(name)) shared().removed.push_back(name);
    }
    shared().changedItemCount = static_cast<int32_t>(shared().keyList.size());
    shared().updateSize = changes.bytes;
    if (shared().changedItemCount > 0) shared().fileChanged = true;
  } catch (const PackageListError& e) {
    hotfix::UpdateTelemetry::Current().Fail({"list"}, InstalledVersion());
    OfferRetry(std::string("更新列表无法读取（") + e.what() + "）", retry);
    co_return;
  } catch (const engine::IoError& e) {
    hotfix::UpdateTelemetry::Current().Fail({"install"}, InstalledVersion());
    OfferRetry(std::string("安装更新失败（") + e.what() + "），请重试", retry);
    co_return;
  }
  Send("UpdateSliderProgress1", 0.6);

  if (shared().changedItemCount == 0) {
    std::error_code ec;
    fs::remove(Persistent() + "/PackageConfigNew.xml", ec);
    Send("UpdateSliderProgress1", 1.0);
    bool installed = false;
    co_await Install(&installed);  // no bundle to fetch; removals and lists still move
    if (installed) shared().main->StartTask(LoadStart());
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
  // What is left to fetch: staged bytes are there already, and a patch stands for its bundle.
  const std::string text = SizeText(
      static_cast<double>(hotfix::BundleDownload::BytesLeft(StagingRoot(), BundleItems())));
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
  hotfix::UpdateTelemetry::Current().Fail({"no_space"}, InstalledVersion());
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
  hotfix::UpdateTelemetry& telemetry = hotfix::UpdateTelemetry::Current();
  telemetry.Begin(InstalledVersion());  // a retry of the download is an attempt of its own
  if (!CheckFreeSpace()) co_return;
  if (shared().isShowDown)
    Send("StartCheck",
         fmt::format("{}", shared().updateSize) + ";" + std::to_string(shared().changedItemCount));

  std::vector<hotfix::BundleItem> items;
  try {
    items = BundleItems();
  } catch (const PackageListError& e) {
    telemetry.Fail({"list"}, InstalledVersion());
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
  hotfix::TransferRate rate;
  std::string lastBytes;

  std::vector<hotfix::BundleDownload::Result> failures;
  for (;;) {
    for (const auto& r : download.Poll()) {
      const hotfix::BundleItem& item = download.Items()[r.index];
      ++shared().m_downLoadCount;
      if (shared().isShowDown) Send("UpdateCheck", int64_t{shared().m_downLoadCount});
      if (!r.ok) {
        engine::Log::Error("hot update: download failed: " + item.name + ": " + r.error);
        telemetry.Retried(r.retries);
        failures.push_back(r);
        continue;
      }
      if (!r.reused) telemetry.Fetched(r.patched ? item.patch->size : item.size, r.retries);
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
    for (const std::string& note : download.TakeNotes()) engine::Log::Warning(note);
    if (shared().isShowDown) {
      // The bytes, the rate and the time left, once a frame while they change.
      const uint64_t done = download.BytesDone();
      rate.Add(hotfix::TransferRate::Clock::now(), done);
      const std::string bytes =
          fmt::format("{};{};{:.0f}", done, download.BytesToFetch(), rate.BytesPerSecond());
      if (bytes != lastBytes) Send("UpdateCheckBytes", bytes);
      lastBytes = bytes;
    }
    if (download.Done()) break;
    co_await engine::NextFrame();
  }

  if (!failures.empty()) {
    const auto& first = failures.front();
    telemetry.Fail(first.mismatch  ? hotfix::FailureCause{"digest"}
                   : first.stalled ? hotfix::FailureCause{"stall"}
                   : first.status  ? hotfix::FailureCause{"status", first.status}
                                   : hotfix::FailureCause{"network"},
                   InstalledVersion());
    const std::string name = download.Items()[first.index].name;
    std::string text = "下载失败：" + name + "（" + first.error + "）";
    if (failures.size() > 1) text += "，另有" + std::to_string(failures.size() - 1) + "个文件失败";
    OfferRetry(text + "，请检查网络后重试", [this] { return StartCheckFile(); });
    co_return;
  }

  bool installed = false;
  co_await Install(&installed);
  if (!installed) co_return;
  Send("HideLabel");
  shared().main->StartTask(LoadStart());
  co_await engine::NextFrame();
}

std::vector<hotfix::BundleItem> HotFixManager::BundleItems() {
  std::vector<hotfix::BundleItem> items;
  for (const std::string& name : shared().keyList) {
    const XmlClass* entry = shared().listNew.Find(name);
    hotfix::BundleItem item{name, entry->md5, ParseBundleSize(name, entry->size),
                            BundleAddress(name)};
    // A patch from what the local list says is installed, when it is smaller than the bundle.
    const XmlClass* installed = shared().listOld.Find(name);
    const hotfix::PatchEntry* patch =
        installed ? shared().patches.Find(name, installed->md5, entry->md5) : nullptr;
    if (patch && patch->size == item.size && patch->patchSize < item.size) {
      uint64_t installedSize = 0;
      try {
        installedSize = ParseBundleSize(name, installed->size);
      } catch (const PackageListError&) {
        patch = nullptr;  // a local entry without a usable size: no base for a patch
      }
      if (patch) {
        item.patch = hotfix::PatchOffer{
            std::string(GlobalDefine::_hotfixServerPath()) + "/" +
                engine::io::PercentEncodePath(hotfix::PatchFilePath(platformString, *patch)),
            patch->patch,
            patch->patchSize,
            patch->from,
            BundleStorePath() + name + std::string(GlobalDefine::ABSuffix),
            installedSize};
      }
    }
    items.push_back(std::move(item));
  }
  return items;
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
// whatever order the files arrived in, with the release's version; whatever it replaces or
// removes is kept until the new content has started once. The work runs off the main thread,
// with the screen told each frame how far the move got.
engine::FrameTask HotFixManager::Install(bool* ok) {
  *ok = false;
  hotfix::JournalEntries entries;
  for (const std::string& name : shared().keyList) {
    if (const XmlClass* e = shared()._fileDic.Find(name)) {
      entries.bundles.push_back({name, e->md5, e->size});
    }
  }
  const std::string persistent = Persistent() + "/";
  std::vector<std::string> fileNames;  // below the persistent folder, for what is kept
  for (const auto& [staged, target] : StagedSmallFiles()) {
    // A fetched copy that equals the installed file needs no move (the common start with
    // nothing to update costs no journal then).
    std::string fresh, installed;
    if (engine::io::ReadLocalFile(staged, fresh) == 0 &&
        engine::io::ReadLocalFile(target, installed) == 0 && fresh == installed) {
      continue;
    }
    entries.files.push_back({staged, target});
    fileNames.push_back(target.substr(persistent.size()));
  }
  entries.removed = shared().removed;
  const std::string from = InstalledVersion();
  const hotfix::ReleaseVerdict& release = shared().release;
  if (!release.version.empty() && release.version != from) entries.version = release.version;
  const bool changes =
      !entries.bundles.empty() || !entries.files.empty() || !entries.removed.empty();

  std::string error;
  if (!changes) {
    try {
      // The same content under a new version: nothing to move or keep.
      if (!entries.version.empty()) LoadXmlTools::UpdateLocalList({{}, {}, entries.version});
      std::error_code ec;
      fs::remove_all(StagingRoot(), ec);
    } catch (const std::exception& e) {
      error = e.what();
    }
  } else {
    // Runs first on the install's thread: planning what is kept looks at every bundle.
    auto prepare = [record = release.record, persistent = Persistent(), kept = MakeKept(),
                    fileNames, from,
                    listDigest = release.listDigest](hotfix::JournalEntries& e) mutable {
      if (record) {
        // Before anything moves: from now on nothing older goes in (ReleaseState.h).
        const std::string path = hotfix::ReleaseState::PathIn(persistent);
        hotfix::ReleaseState state = hotfix::ReleaseState::Load(path);
        const hotfix::ReleaseState before = state;
        state.Accept(*record);
        if (!(state == before)) state.Save(path);
      }
      std::vector<std::string> names;
      for (const auto& b : e.bundles) names.push_back(b.name);
      e.kept = kept.PlanInstall(names, e.removed, fileNames, from,
                                e.version.empty() ? from : e.version, listDigest);
    };
    Send("UpdateLabelProgress", std::string("正在安装更新"));
    Send("SetProgressMax", 1.0);
    hotfix::BundleInstall install(MakeJournal(), entries, std::move(prepare));
    while (!install.Done()) {
      Send("UpdateSliderProgress1",
           install.Total() == 0
               ? 0.0
               : static_cast<double>(install.Moved()) / static_cast<double>(install.Total()));
      co_await engine::NextFrame();
    }
    Send("UpdateSliderProgress1", 1.0);
    error = install.Error();
  }
  if (!error.empty()) {
    hotfix::UpdateTelemetry::Current().Fail({"install"}, InstalledVersion());
    OfferRetry("安装更新失败（" + error + "），请重试", [this] { return HotFixStart(); });
    co_return;
  }
  hotfix::UpdateTelemetry::Current().End(InstalledVersion());
  if (changes || !entries.version.empty()) {
    NoteInstalledVersion(std::string("installed (was ") + (from.empty() ? "none" : from) + ")" +
                         (changes ? "; what it replaced is kept until it has started once" : ""));
  }
  *ok = true;
}
