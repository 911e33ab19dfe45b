#include "lua/testing/ScriptHarness.h"

#include <lua.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "engine/core/Log.h"
#include "engine/io/Application.h"
#include "engine/player/Player.h"
#include "engine/scene/Component.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneObject.h"
#include "lua/Class.h"
#include "lua/FrameTasks.h"
#include "lua/Looper.h"
#include "lua/LuaExports.h"
#include "lua/State.h"

namespace lua::testing {
namespace {

class ScriptHost : public engine::Component {
  KEEL_OBJECT(ScriptHost, engine::Component)
};

const char kTestRuntime[] = R"LUA(
local Test = { cases = {}, results = {}, done = false }
local traceback = debug.traceback

local function fail(message, level)
  error({ testFailure = tostring(message) }, (level or 1) + 1)
end

function Test.Case(name, fn)
  if type(name) ~= "string" or type(fn) ~= "function" then
    error("Test.Case(name, function) expected", 2)
  end
  Test.cases[#Test.cases + 1] = { name = name, fn = fn }
end
function Test.Expect(cond, message)
  if not cond then fail(message or "expectation failed", 2) end
end
function Test.Equal(got, want, message)
  if got ~= want then
    fail((message and message .. ": " or "") .. "got " .. tostring(got) .. ", want " .. tostring(want), 2)
  end
end
function Test.Fail(message) fail(message or "failed", 2) end

function Test.__run()
  Engine.Task.Start(function()
    -- Begin inside a frame, as game code does, not before the first one.
    Engine.Task.WaitFrames(1)
    for _, c in ipairs(Test.cases) do
      local ok, err = xpcall(c.fn, function(e)
        if type(e) == "table" and e.testFailure then return traceback(e.testFailure, 2) end
        return traceback(tostring(e), 2)
      end)
      Test.results[#Test.results + 1] = { name = c.name, ok = ok, message = ok and "" or tostring(err) }
    end
    Test.done = true
  end)
end
Test.__run = Test.__run
_G.Test = Test
)LUA";

}  // namespace

std::vector<std::string> ScriptFiles(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    if (e.path().extension() == ".lua") out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<CaseResult> RunScriptFile(const std::string& path, const HarnessOptions& options) {
  engine::Application::SetTargetFrameRate(options.targetFrameRate);
  engine::Player player;
  // Scene documents come from scenes/ next to the file, then from wherever they came before.
  const std::filesystem::path scenes = std::filesystem::path(path).parent_path() / "scenes";
  engine::SceneManager::SetSource(
      [scenes, before = player.GetWorld().SceneSource()](const std::string& name) {
        std::ifstream in(scenes / (name + ".json"), std::ios::binary);
        if (!in) return before ? before(name) : std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        return std::optional<std::string>(text.str());
      });
  // Kept across loads as the host's own script root is, so that a case may load scenes.
  auto root = engine::SceneObject::Create("ScriptRoot");
  engine::SceneManager::KeepAcrossLoads(*root);
  auto host = root->AddComponent<ScriptHost>();

  State state;
  state.Start();
  RegisterEngineExports(state);
  if (options.registerExports) options.registerExports(state);
  RegisterFrameTasks(state, *host);
  auto looper = root->AddComponent<Looper>();
  looper->SetState(&state);
  state.DoString(kTestRuntime, "=test runtime");
  // Test.LastLog() / Test.LastTrace(): the newest engine log line and its script stack.
  struct LastLine {
    std::string message, trace;
  };
  auto last = std::make_shared<LastLine>();
  const int listener =
      engine::Log::AddListener([last](const std::string& m, const std::string& t, engine::LogType) {
        last->message = m;
        last->trace = t;
      });
  struct RemoveListener {
    int id;
    ~RemoveListener() { engine::Log::RemoveListener(id); }
  } removeListener{listener};
  lua_getglobal(state.L(), "Test");
  Stack<std::function<std::string()>>::Push(state.L(), [last] { return last->message; });
  lua_setfield(state.L(), -2, "LastLog");
  Stack<std::function<std::string()>>::Push(state.L(), [last] { return last->trace; });
  lua_setfield(state.L(), -2, "LastTrace");
  lua_pop(state.L(), 1);

  const std::filesystem::path file(path);
  state.AddSearchPath(file.parent_path().string());
  state.DoFile(file.filename().string());
  state.DoString("Test.__run()", "=test start");

  lua_State* L = state.L();
  auto done = [&] {
    lua_getglobal(L, "Test");
    lua_getfield(L, -1, "done");
    const bool d = lua_toboolean(L, -1) != 0;
    lua_pop(L, 2);
    return d;
  };
  for (int i = 0; i < options.maxFrames && !done(); ++i) player.Step();

  std::vector<CaseResult> results;
  lua_getglobal(L, "Test");
  lua_getfield(L, -1, "results");
  const int n = static_cast<int>(lua_objlen(L, -1));
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, -1, i);
    CaseResult r;
    lua_getfield(L, -1, "name");
    r.name = lua_tostring(L, -1);
    lua_getfield(L, -2, "ok");
    r.passed = lua_toboolean(L, -1) != 0;
    lua_getfield(L, -3, "message");
    r.message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
    lua_pop(L, 4);
    results.push_back(std::move(r));
  }
  lua_getfield(L, -2, "cases");
  const int cases = static_cast<int>(lua_objlen(L, -1));
  for (int i = n + 1; i <= cases; ++i) {
    lua_rawgeti(L, -1, i);
    lua_getfield(L, -1, "name");
    results.push_back({lua_tostring(L, -1), false,
                       "did not finish within " + std::to_string(options.maxFrames) + " frames"});
    lua_pop(L, 2);
  }
  lua_pop(L, 3);
  looper->SetState(nullptr);
  state.Dispose();
  return results;
}

}  // namespace lua::testing
