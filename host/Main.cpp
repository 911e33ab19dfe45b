/*
 * Runs the application's start and links the engine's events to the scripts. Awake builds the
 * hot-fix manager; Start publishes this component through Provider, hooks up the lower layers,
 * settles the server address and then starts the hot-fix task. Frame, focus, pause and scene
 * events go on to LuaCaller, and RestartLuaVM uses the same manager to replace the Lua state.
 * Results are left in shared settings such as serverIP() and GlobalDefine, where a failure shows
 * as an empty address or a null texture.
 */
#include "host/Main.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <random>

#include "bridge/LuaCaller.h"
#include "engine/assets/AtlasRequests.h"
#include "engine/assets/SpriteAtlas.h"
#include "engine/assets/Texture2D.h"
#include "engine/core/Log.h"
#include "engine/core/Text.h"
#include "engine/input/Input.h"
#include "engine/io/Application.h"
#include "engine/io/PercentEncoding.h"
#include "engine/io/Prefs.h"
#include "engine/io/WebRequest.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneObject.h"
#include "host/Provider.h"
#include "host/ServerList.h"
#include "host/config/ConfigTables.h"
#include "host/config/GlobalDefine.h"
#include "hotfix/Excerpt.h"
#include "hotfix/HotFixManager.h"
#include "hotfix/HotFixSettings.h"
#include "hotfix/HotFixUIBehavior.h"
#include "hotfix/SourceStart.h"
#include "hotfix/StartupFetch.h"
#include "net/session/GameSession.h"
#include "resources/ResourceManager.h"
#include "resources/TaskHost.h"
#include "sdk/TapDBMgr.h"
#include "sdk/Xiao7Controller.h"
#include "storage/ILog.h"
#include "storage/SaveChat.h"

namespace {

bool Succeeded(const engine::WebRequest& r) {
  return r.GetResult() == engine::WebRequest::Result::Success;
}

// A name that is not in the scene is skipped without a message.
void KeepAcrossLoads(const std::string& name) {
  if (auto o = engine::SceneObject::Find(name)) engine::SceneManager::KeepAcrossLoads(*o);
}

}  // namespace

Main::Main() = default;
Main::~Main() = default;

void Main::Awake() {
  // The channel bridge reports the status bar height at its start, which comes after this.
  Xiao7Controller::SetStatusBarHeightSink([](int32_t h) { Provider::SetStatusBarHeight(h); });
  // Start and RestartLuaVM dereference the manager unchecked, so it has to exist before either
  // runs.
  hxManager = std::make_unique<HotFixManager>(*this);
  // The script layer's own log output goes to the engine log already; nothing to switch on.
  engine::Application::SetTargetFrameRate(30);
}

void Main::OnEnable() {
  // Held only while the component is enabled: OnDisable gives the subscription back, and the next
  // OnEnable takes a new one.
  atlasSubscription_ = engine::AtlasRequests::Subscribe(
      [this](const std::optional<std::string>& name, const engine::AtlasRequests::Callback& cb) {
        OnAtlasRequested(name, cb);
      });
}

void Main::OnDisable() {
  engine::AtlasRequests::Unsubscribe(atlasSubscription_);
  atlasSubscription_ = 0;
}

void Main::Start() {
  // A failed Java lookup is logged and the start goes on without the activity object; InitOBB,
  // which calls through that object, catches engine exceptions itself.
  try {
    playerClass.emplace(engine::java::kPlayerClass);
    curActivityObj =
        playerClass->GetStatic<engine::java::JavaObject>(engine::java::kCurrentActivity);
  } catch (const engine::Exception& e) {
    engine::Log::Warning(std::string("Main: no Android player class: ") + e.what());
  }

  KeepAcrossLoads("AudioRoot");
  KeepAcrossLoads("SDKControl");
  engine::SceneManager::KeepAcrossLoads(GetSceneObject());

  // Comes before the hooks and the hot-fix task, because the hooks answer from what is provided
  // here.
  Provider::Provide(GetSceneObject().Shared(), this);
  // The layers below reach the script root, the frame-task runner and the platform through
  // these hooks, which read the provider at every use.
  LuaCaller::SetScriptRootSource([] { return Provider::ScriptRoot(); });
  ResourceManagement::TaskHost::Set(
      []() -> engine::Component* { return Provider::CoroutineStarter(); });
  // While the provider has no platform to give, the hot-fix manager's own platform string stands
  // in.
  ResourceManagement::TaskHost::SetPlatform(
      [] { return Provider::Platform().value_or(std::string(HotFixManager::platformString)); });

  // Unlike the atlas subscription, this one lasts until OnDestroy, so scene loads reach the
  // scripts even while the component is disabled.
  sceneSubscription_ = engine::SceneManager::AddLoadedListener(
      [this](engine::Scene& scene, engine::LoadSceneMode mode) { OnSceneLoaded(scene, mode); });

  engine::Application::SetRunInBackground(true);
  engine::Application::SetSleepTimeout(engine::Application::kNeverSleep);

  hotFixUI = engine::SceneObject::Find("HotFixCanvas/HotFixUI");

  // Fetches the list synchronously, so the server address is settled, or cleared, before the
  // hot-fix task starts.
  InitServer();
  StartTask(hxManager->HotFixStart());
  // An app id of "0" means that TapDB is not started.
  if (tapDB_appId() != "0") InitTapDB();
  StartTask(storage::SaveChat::Instance()->LoadTxt());
}

void Main::OnDestroy() {
  if (sceneSubscription_) engine::SceneManager::RemoveLoadedListener(sceneSubscription_);
  sceneSubscription_ = 0;
}

void Main::Update() {
  LuaCaller::Instance().CallGameUpdate();
}

void Main::FixedUpdate() {
  LuaCaller::Instance().CallGameFixedUpdate();
}

void Main::LateUpdate() {
  LuaCaller::Instance().CallGameLateUpdate();
  if (engine::Input::GetKeyDown(engine::KeyCode::Escape)) LuaCaller::Instance().CallESCKeyCode();
}

void Main::OnApplicationFocus(bool hasFocus) {
  LuaCaller::Instance().CallGameOnFocus(hasFocus);
}

void Main::OnApplicationPause(bool pauseStatus) {
  LuaCaller::Instance().CallGameOnPause(pauseStatus);
  if (pauseStatus) {
    TapDBMgr::Instance().OnStop();
  } else {
    TapDBMgr::Instance().OnResume();
  }
}

void Main::OnApplicationQuit() {
  GameSession::Instance().Close();
}

void Main::OnSceneLoaded(engine::Scene& scene, engine::LoadSceneMode mode) {
  LuaCaller::Instance().CallGameSceneLoaded(&scene, mode);
}

bool Main::ParseServerList(const std::string& text, int32_t& type, std::string& address) {
  // The leading :: picks the free function; without it the name would find this member and call
  // itself without end.
  return ::ParseServerList(text, type, address);
}

// Parses into locals and publishes type and address together only on success. A failure empties
// the address but leaves the server type as it was, so an empty serverIP() is the sign that no
// list was accepted.
void Main::InitServer() {
  int32_t type = 0;
  std::string address;
  std::string why;
  if (const hotfix::SourceStart* source = hotfix::FindSourceStart()) {
    // A start from source has no content server: the list is the one it was given.
    if (!::ParseServerList(source->serverList, type, address, &why)) {
      why = "refused \"" + hotfix::Excerpt(source->serverList) + "\": " + why;
      serverIP().clear();
      engine::Log::Warning("server list: " + why);
      return;
    }
    serverType() = type;
    serverIP() = address;
    engine::Log::Info("初始化服务器完成......." + serverIP());
    return;
  }
  storage::ILog::Log("获取CDN 请求服务器 ......" + GlobalDefine::serverPath());
  auto request = hotfix::FetchBlocking(GlobalDefine::serverPath(), hotfix::ListMaxBytes());
  if (!Succeeded(*request)) {
    why = request->Error().empty() ? std::string("no reply") : request->Error();
  } else if (!::ParseServerList(request->Text(), type, address, &why)) {
    why = "refused \"" + hotfix::Excerpt(request->Text()) + "\": " + why;
  }
  // Every failure above leaves a non-empty reason, "no reply" filling in for a request that gives
  // no error text, so this one test covers both a failed fetch and a refused list.
  if (!why.empty()) {
    serverIP().clear();
    engine::Log::Warning("server list " + GlobalDefine::serverPath() + ": " + why);
    engine::Log::Info("初始化服务器失败.......");
    return;
  }
  serverType() = type;
  serverIP() = address;
  engine::Log::Info("初始化服务器完成......." + serverIP());
}

void Main::InitTapDB() {
  TapDBMgr::Instance().OnStart();
}

// The callback runs only with a loaded atlas; a null or empty name or a failed load is logged and
// the requester hears nothing.
void Main::OnAtlasRequested(
    const std::optional<std::string>& name,
    const std::function<void(const std::shared_ptr<engine::SpriteAtlas>&)>& callback) {
  if (!name) {
    engine::Log::Error("OnAtlasRequested name is null");
    return;
  }
  if (name->empty()) {
    engine::Log::Error("OnAtlasRequested name is empty");
    return;
  }
  auto atlas = ResourceManagement::ResourceManager::instance().LoadSpriteAtlas(*name, false);
  if (atlas) {
    if (callback) callback(atlas);
  } else {
    engine::Log::Info("load##atlas failed:" + *name);
  }
}

bool Main::IsRestarting() const {
  return restart_.IsRunning();
}

void Main::RestartLuaVM(std::shared_ptr<SwitchAccUIBehavior> ui) {
  if (IsRestarting()) {
    engine::Log::Warning("Main: an account switch is already restarting the scripts");
    return;
  }
  // The kept task handle is what IsRestarting reads, so a second call is turned away until this
  // task has ended.
  restart_ = StartTask(hxManager->DisposeLuaState(std::move(ui)));
}

// Applies to one sub-channel only, and the "ingametime" preference, 0 until the first pass and 1
// after it, keeps later starts from unpacking again. An empty path from the activity sets the
// isDownObb flag instead of unpacking.
void Main::InitOBB() {
  if (_subChannel() != Config_subChannel::obbAndroid()) return;
  if (engine::Prefs::GetInt("ingametime", 0) == 0) {
    try {
      GlobalDefine::obbPath() = curActivityObj.Call<std::string>("GetObbPath");
      if (GlobalDefine::obbPath().empty()) {
        GlobalDefine::isDownObb() = true;
      } else {
        curActivityObj.Call("unZipObb", GlobalDefine::obbPath(),
                            engine::Application::PersistentDataPath());
      }
    } catch (const engine::Exception& e) {
      engine::Log::Error(std::string("Main: expansion file: ") + e.what());
    }
  }
  engine::Prefs::SetInt("ingametime", 1);
}

void Main::InitHotFixBG() {
  storage::ILog::Log("获取CDN 热更新背景图......." + GlobalDefine::hotfixBGPath());
  auto choice = hotfix::FetchBlocking(GlobalDefine::hotfixBGPath(), hotfix::ListMaxBytes());
  std::string name = "1";
  // A reply that contains "error" in any letter case counts as no configuration, and the name
  // stays "1".
  if (!Succeeded(*choice) || engine::text::ContainsIgnoreCase(choice->Text(), "error")) {
    storage::ILog::Log("CDN上没找到热更背景配置文件,使用默认背景.......");
  } else {
    std::mt19937 rng{std::random_device{}()};
    // The picker gets a draw from 1 to n, both included, so it must pass an n of at least 1.
    name = HotFixUIBehavior::PickTexture(
        choice->Text(), [&rng](int n) { return std::uniform_int_distribution<int>(1, n)(rng); });
  }
  const std::string sub = engine::io::PercentEncodeSegment(SubChannel());
  // The sub-channel appears twice in the path: with sub-channel "abc" and name "3" the address is
  // ossPath() followed by "abc/abc/hotfix/3.png".
  GlobalDefine::hotfixBG() = GlobalDefine::ossPath() + sub + "/" + sub + "/hotfix/" +
                             engine::io::PercentEncodeSegment(name + ".png");
  auto picture = hotfix::FetchBlocking(GlobalDefine::hotfixBG());
  std::shared_ptr<engine::Texture2D> texture;
  if (Succeeded(*picture)) texture = engine::Texture2D::Decode(name + ".png", picture->Bytes());
  // Stored even when null, so a failed download or decode also drops an earlier picture.
  GlobalDefine::hotfixBGTexture() = texture;
  if (!texture) {
    engine::Log::Error("热更背景下载失败了？？？咋办......");
  } else {
    engine::Log::Info("热更背景下完啦！！！可以用啦！！！");
  }
}

void Main::GetMineAddress() {
  char host[256] = {};
  // One byte is held back from the zeroed buffer, so a name cut to fit still ends in a null.
  if (::gethostname(host, sizeof host - 1) != 0) return;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &list) != 0) return;
  for (addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    // The loop does not stop at the first match, so with several IPv4 addresses the last one
    // listed is kept; with none, mineIp() is unchanged.
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) mineIp() = text;
  }
  ::freeaddrinfo(list);
}
