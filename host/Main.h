// The host's entry: the component on "ScriptRoot" in the first scene. At creation it makes the
// update driver and fixes the frame rate; at start, in one frame, it keeps its objects across
// scene loads, fills the provider, fetches the server list, and starts the update, the
// analytics bridge and the chat store's emoji load. From the first frame on it relays every
// frame, fixed step, late frame, focus change, pause, scene load and the Escape (Back) key to
// LuaCaller, which calls nothing until the script start-up has bound the globals. Every frame
// task of the update and of the script start-up runs on it.
//
// Main's static values (identity of the build, the server list's answer) are MainStatics, in
// host/config, so that the layers below read them without knowing Main.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/platform/Java.h"
#include "host/config/MainBase.h"

namespace engine {
class Scene;
class SceneObject;
class SpriteAtlas;
enum class LoadSceneMode : int;
}  // namespace engine

class HotFixManager;
class SwitchAccUIBehavior;

class Main : public MainBase {
  KEEL_OBJECT(Main, MainBase)

 public:
  Main();
  ~Main() override;

  std::optional<engine::java::JavaClass> playerClass;  // absent when the device has no player class
  engine::java::JavaObject curActivityObj;
  std::shared_ptr<engine::SceneObject> hotFixUI;  // kept, not read
  std::unique_ptr<HotFixManager> hxManager;
  std::string _keyPath = "/Data/Key.bin";  // not read by the host
  std::string _dstDataPath;                // not read by the host

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void Start() override;
  void Update() override;
  void FixedUpdate() override;
  void LateUpdate() override;
  void OnApplicationFocus(bool hasFocus) override;
  void OnApplicationPause(bool pauseStatus) override;
  void OnApplicationQuit() override;
  void OnDestroy() override;

  // The server list: "<type>;<address>" from GlobalDefine::serverPath() (blocking, within the
  // settings hotfix.request_timeout_s and hotfix.list_max_kb; ServerList.h has the format), or
  // the text a start from source was given (hotfix/SourceStart.h).
  void InitServer();
  void InitTapDB();
  // The engine's request for an atlas by name (AtlasRequests).
  void OnAtlasRequested(
      const std::optional<std::string>& name,
      const std::function<void(const std::shared_ptr<engine::SpriteAtlas>&)>& callback);
  // The account switch: starts HotFixManager::DisposeLuaState(ui) on this component. A switch
  // asked for while one is still running is refused with a warning.
  void RestartLuaVM(std::shared_ptr<SwitchAccUIBehavior> ui);
  bool IsRestarting() const;

  // Never called by the host itself (the scripts or a channel build may).
  void InitOBB();
  void InitHotFixBG();
  void GetMineAddress();

  // Parses a server list reply; false (and nothing set) when it is not "<int>;<address>..."
  // with an address of 1 to kMaxServerAddressBytes bytes.
  static bool ParseServerList(const std::string& text, int32_t& type, std::string& address);

 private:
  void OnSceneLoaded(engine::Scene& scene, engine::LoadSceneMode mode);

  int atlasSubscription_ = 0;
  int sceneSubscription_ = 0;
  engine::TaskHandle restart_;
};

// Main, AccountSwitchManager and the screens of the hot update, for scenes.
void RegisterHostTypes();
