// The whole script API as careless scripts use it. Every class, method, property and static
// that the composition root registers is listed from the binder itself (lua::ListExports), and
// lua_api_driver.lua calls them in random order with random values: numbers, texts, nil,
// tables, callbacks, other exported objects, destroyed objects, scenes that a load has
// replaced. Between the calls the input runs frames, loads scenes, raises the host's events
// through the bridge, disposes the state and builds a new one, while what the old state handed
// out (callbacks, listeners, tasks) stays with the host.
//
// Every misuse must end as a script error. A crash, an uncaught C++ exception or a sanitizer
// report is a finding. The input is one cursor of bytes shared by this loop and the scripts,
// so one input replays one run.
#include <lua.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/Exports.h"
#include "app/Types.h"
#include "bridge/LuaCaller.h"
#include "engine/assets/Resources.h"
#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine/io/Application.h"
#include "engine/io/IoSettings.h"
#include "engine/platform/JavaVm.h"
#include "engine/player/Player.h"
#include "engine/scene/Component.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/TypeRegistry.h"
#include "host/Provider.h"
#include "host/config/ConfigSettings.h"
#include "hotfix/HotFixManager.h"
#include "hotfix/HotFixSettings.h"
#include "lua/Catalogue.h"
#include "lua/Class.h"
#include "lua/Error.h"
#include "lua/FrameTasks.h"
#include "lua/Function.h"
#include "lua/Looper.h"
#include "lua/State.h"
#include "net/session/GameSession.h"
#include "resources/ResourceManager.h"
#include "resources/ResourcesSettings.h"
#include "resources/sg/ResourceManager.h"

namespace fs = std::filesystem;

namespace {

const char* const kScenes[] = {"Level", "Empty", "Missing"};

// One cursor over the input for this loop and the scripts alike; spent input reads as zeros.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint8_t Byte() { return pos < size ? data[pos++] : 0; }
  bool Done() const { return pos >= size; }
};

int InputByte(lua_State* L) {
  auto* in = static_cast<Input*>(lua_touserdata(L, lua_upvalueindex(1)));
  lua_pushinteger(L, in->Byte());
  return 1;
}

class FuzzHost : public engine::Component {
  KEEL_OBJECT(FuzzHost, engine::Component)
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "lua_api_fuzz: %s\n", what.c_str());
  std::abort();
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// What lives for the whole process: a package with a few scenes and the driver's source.
struct Process {
  fs::path root;
  fs::path package;
  fs::path data;
  std::string driver;

  Process() {
    char dir[] = "/tmp/keel-lua-api-fuzz-XXXXXX";
    if (!mkdtemp(dir)) Fail("cannot make a temporary folder");
    root = dir;
    package = root / "package";
    data = root / "data";
    WriteFile(package / "scenes/scenes.txt", "Level\n");
    WriteFile(
        package / "scenes/Level.json",
        R"({ "name": "Level", "objects": [{ "name": "Ground", "children": [{ "name": "Stone" }] },
                   { "name": "Canvas", "rect": {}, "children": [{ "name": "Label", "rect": {} }] }] })");
    WriteFile(package / "scenes/Empty.json", R"({ "name": "Empty" })");
    WriteFile(package / "assets/placeholder.txt", "");
    WriteFile(package / "Resources/placeholder.txt", "");
    driver = ReadFile(KEEL_FUZZ_LUA_DRIVER);
  }
};

const Process& TheProcess() {
  static const Process p;
  return p;
}

// Pushes the driver's view of the exports: { {name, base, cls, ctor, methods, ...}, ... } and the
// enums { {name, values}, ... }.
void PushList(lua_State* L, const std::vector<std::string>& items) {
  lua_createtable(L, static_cast<int>(items.size()), 0);
  for (size_t i = 0; i < items.size(); ++i) {
    lua_pushlstring(L, items[i].data(), items[i].size());
    lua_rawseti(L, -2, static_cast<int>(i) + 1);
  }
}

void PushExports(lua::State& state) {
  lua_State* L = state.L();
  const lua::Exports exports = lua::ListExports(state);
  lua_newtable(L);
  int n = 0;
  for (const auto& c : exports.classes) {
    if (state.PushPath(c.name) != LUA_TTABLE) {
      lua_pop(L, 1);
      continue;
    }
    lua_createtable(L, 0, 12);
    lua_insert(L, -2);
    lua_setfield(L, -2, "cls");
    lua_pushlstring(L, c.name.data(), c.name.size());
    lua_setfield(L, -2, "name");
    lua_pushlstring(L, c.base.data(), c.base.size());
    lua_setfield(L, -2, "base");
    bool ctor = false;
    for (const auto& s : c.statics) ctor = ctor || s == "New";
    lua_pushboolean(L, ctor);
    lua_setfield(L, -2, "ctor");
    const std::pair<const char*, const std::vector<std::string>*> lists[] = {
        {"methods", &c.methods},
        {"getters", &c.getters},
        {"setters", &c.setters},
        {"statics", &c.statics},
        {"staticGetters", &c.staticGetters},
        {"staticSetters", &c.staticSetters},
        {"metamethods", &c.metamethods}};
    for (const auto& [field, items] : lists) {
      PushList(L, *items);
      lua_setfield(L, -2, field);
    }
    lua_rawseti(L, -2, ++n);
  }
  lua_createtable(L, static_cast<int>(exports.enums.size()), 0);
  for (size_t i = 0; i < exports.enums.size(); ++i) {
    const auto& e = exports.enums[i];
    lua_createtable(L, 0, 2);
    lua_pushlstring(L, e.name.data(), e.name.size());
    lua_setfield(L, -2, "name");
    lua_createtable(L, static_cast<int>(e.values.size()), 0);
    for (size_t k = 0; k < e.values.size(); ++k) {
      lua_pushnumber(L, e.values[k].second);
      lua_rawseti(L, -2, static_cast<int>(k) + 1);
    }
    lua_setfield(L, -2, "values");
    lua_rawseti(L, -2, static_cast<int>(i) + 1);
  }
}

// One run of the game: a player, a script root that hosts the tasks and the looper, and the
// Lua state of the moment, rebuilt whenever the input says so.
class Run {
 public:
  explicit Run(Input& in) : in_(in) {
    root_ = engine::SceneObject::Create("ScriptRoot");
    engine::SceneManager::KeepAcrossLoads(*root_);
    host_ = root_->AddComponent<FuzzHost>();
    Provider::Provide(root_, nullptr);
    LuaCaller::SetScriptRootSource([root = root_] { return root; });
    listener_ = engine::SceneManager::AddLoadedListener(
        [](engine::Scene& scene, engine::LoadSceneMode mode) {
          Bridge([&] { LuaCaller::Instance().CallGameSceneLoaded(&scene, mode); });
        });
    NewState();
  }
  ~Run() {
    engine::SceneManager::RemoveLoadedListener(listener_);
    if (state_) state_->Dispose();
  }

  void Step() {
    switch (in_.Byte() % 16) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4:
      case 5:
        Script(in_.Byte() % 8 + 1);
        break;
      case 6:
      case 7:
        for (int n = in_.Byte() % 3 + 1; n > 0 && !player_.HasQuit(); --n) player_.Step();
        break;
      case 8:
        player_.Virtual()->Advance(in_.Byte() / 16.0);
        if (!player_.HasQuit()) player_.Step();
        break;
      case 9:
        engine::SceneManager::LoadSceneNow(kScenes[in_.Byte() % 3],
                                           static_cast<engine::LoadSceneMode>(in_.Byte() % 2));
        break;
      case 10:
        HostEvent(in_.Byte());
        break;
      case 11:
        DisposeState();
        break;
      case 12:
        NewState();
        break;
      case 13:
        state_->FullGc();
        break;
      case 14:
        player_.GetWorld().BroadcastFocus(in_.Byte() % 2 == 0);
        break;
      default:
        player_.GetWorld().BroadcastPause(in_.Byte() % 2 == 0);
        break;
    }
  }

 private:
  // The bridge lets a script error reach its caller, as the engine would log it.
  template <class F>
  static void Bridge(F&& call) {
    try {
      call();
    } catch (const lua::Error&) {
    }
  }

  void NewState() {
    if (state_) state_->Dispose();
    state_ = std::make_unique<lua::State>();
    lua::State& s = *state_;
    s.Start();
    keel::app::RegisterAllExports(s);
    lua::RegisterFrameTasks(s, *host_);
    lua_State* L = s.L();
    if (luaL_loadbuffer(L, TheProcess().driver.data(), TheProcess().driver.size(),
                        "@lua_api_driver.lua") != 0) {
      Fail(lua_tostring(L, -1));
    }
    lua_pushlightuserdata(L, &in_);
    lua_pushcclosure(L, &InputByte, 1);
    PushExports(s);
    PushList(L, engine::TypeRegistry::Names());
    PushList(L, {std::begin(kScenes), std::end(kScenes)});
    if (lua_pcall(L, 5, 1, 0) != 0) Fail(lua_tostring(L, -1));
    lua_getfield(L, -1, "run");
    run_ = lua::Function(L, -1);
    lua_pop(L, 2);
    // Init.lua is empty: the driver has defined the globals the bridge binds.
    s.SetBundleMode(true);
    s.AddModule("Init", "");
    LuaCaller::Instance().Init(&s);
    Bridge([] { LuaCaller::Instance().CallGameStart(); });
  }

  void Script(int calls) {
    if (state_->IsDisposed()) return;
    try {
      run_.Call(calls);
    } catch (const lua::Error& e) {
      Fail("the driver failed: " + e.Message() + "\n" + e.Traceback());
    }
  }

  // What a host that still holds a disposed state may do with it: what needs the Lua stack
  // refuses with an engine error, the rest answers as for an empty state.
  void DisposeState() {
    state_->Dispose();
    lua::State& s = *state_;
    using Use = void (*)(lua::State&, engine::Component&);
    const Use refused[] = {
        [](lua::State& s, engine::Component&) { s.PushPath("Engine.Time"); },
        [](lua::State& s, engine::Component&) { s.DoString("x = 1"); },
        [](lua::State& s, engine::Component&) { s.Start(); },
        [](lua::State& s, engine::Component&) { (void)lua::ListExports(s); },
        [](lua::State& s, engine::Component&) { keel::app::RegisterAllExports(s); },
        [](lua::State& s, engine::Component&) { LuaCaller::Instance().Init(&s); },
        [](lua::State& s, engine::Component& host) { lua::RegisterFrameTasks(s, host); },
        [](lua::State& s, engine::Component&) { lua::Class<FuzzHost>(s, "Fuzz.Late"); },
    };
    for (Use use : refused) {
      try {
        use(s, *host_);
        Fail("a disposed state took a call");
      } catch (const engine::Exception&) {
      }
    }
    if (!s.GetFunction("_G.Update", false).IsEmpty()) Fail("a disposed state gave a function");
    if (auto looper = root_->GetComponent<lua::Looper>()) looper->SetState(&s);
    s.FullGc();
  }

  void HostEvent(uint8_t which) {
    LuaCaller& c = LuaCaller::Instance();
    const bool flag = in_.Byte() % 2 == 0;
    Bridge([&] {
      switch (which % 12) {
        case 0:
          c.CallGameUpdate();
          break;
        case 1:
          c.CallGameFixedUpdate();
          break;
        case 2:
          c.CallGameLateUpdate();
          break;
        case 3:
          c.CallGameOnFocus(flag);
          break;
        case 4:
          c.CallGameOnPause(flag);
          break;
        case 5:
          c.CallESCKeyCode();
          break;
        case 6:
          c.CallGameSessionStateChanged(in_.Byte() % 5);
          break;
        case 7:
          c.CallGameSceneLoaded(engine::SceneManager::ActiveScene(),
                                static_cast<engine::LoadSceneMode>(in_.Byte() % 2));
          break;
        case 8:
          c.CallQuickLoginSuccess("id", "name", "token");
          break;
        case 9:
          c.CallGameQuit();
          break;
        case 10:
          c.StopUpdate();
          break;
        default:
          c.CallGameReconnect();
          break;
      }
    });
  }

  Input& in_;
  engine::Player player_;
  std::shared_ptr<engine::SceneObject> root_;
  std::shared_ptr<FuzzHost> host_;
  int listener_ = 0;
  std::unique_ptr<lua::State> state_;
  lua::Function run_;
};

// A new game, as a new process would start it: its settings, types, exports and folders.
void StartGame(const Process& p) {
  engine::Log::SetHandler(&engine::Log::Silent);
  engine::DefineIoSettings();
  config::DefineConfigSettings();
  hotfix::DefineHotFixSettings();
  ResourceManagement::DefineResourcesSettings();
  // Whatever a script starts, the content server is a closed port on this machine.
  engine::Settings::Set("config.oss_path", "http://127.0.0.1:9/");
  keel::app::RegisterAllTypes();
  keel::app::ListAllExports();
  engine::InstallAssetResolver();
  std::error_code ec;
  fs::remove_all(p.data, ec);
  engine::Application::Configure(p.package.string(), p.data.string());
}

}  // namespace

// The leak checker cannot follow what Lua values hold: LuaJIT keeps its objects in memory it
// maps itself, with tagged references, so everything a userdata owns would be reported. Memory
// errors are still caught by the address sanitizer.
extern "C" int __lsan_is_turned_off() {
  return 1;
}

// Defaults unless the command line sets them. Every library behind the exports is
// instrumented, so an input has a few hundred thousand features, and the entropic schedule
// spends nearly all its time weighing them (a dozen times slower here than the classic one). An
// input runs for a fraction of a second: one that takes half a minute hangs.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static char entropic[] = "-entropic=0";
  static char timeout[] = "-timeout=30";
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  for (char* flag : {entropic, timeout}) {
    const size_t name = std::strchr(flag, '=') - flag + 1;
    bool given = false;
    for (int i = 1; i < *argc; ++i) given = given || std::strncmp((*argv)[i], flag, name) == 0;
    if (!given) args.push_back(flag);
  }
  *argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Process& p = TheProcess();
  // Each input is a game of its own, ended (threads joined, sockets closed) before the next.
  engine::GameContext game;
  StartGame(p);
  Input in{data, size};
  {
    Run run(in);
    for (int steps = 0; steps < 64 && !in.Done(); ++steps) run.Step();
  }
  return 0;
}
