// Design: the test face is Lua (a small runtime loaded into the state before the file), the
// driving is C++: the file declares its cases, one frame task runs them in order, and the player
// steps frames until that task is done. Results travel back as a plain Lua table, read once.
#include "lua/ScriptTests.h"

#include <lua.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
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

namespace lua {
namespace {

// It has no behaviour of its own: it is the component on the script root that RegisterFrameTasks
// is given as its host.
class ScriptTestHost : public engine::Component {
  KEEL_OBJECT(ScriptTestHost, engine::Component)
};

// Case and it only record a function with its source and line; __run later calls each one under
// xpcall inside a single frame task and sets done after the last. Nested names are joined by
// spaces, so describe "timer" with it "fires" gives "timer fires". A failed check raises a table,
// which lets the handler tell it from an ordinary error. The level arguments count stack frames,
// so a helper added between a matcher and fail shifts the line that is reported.
const char kTestRuntime[] = R"LUA(
local Test = { cases = {}, results = {}, done = false }
local traceback, getinfo = debug.traceback, debug.getinfo
local concat, format, find = table.concat, string.format, string.find

-- The source ("@path") and line of the frame `level` above the caller.
local function where(level)
  local info = getinfo(level + 1, "Sl")
  if not info then return "", 0 end
  return info.source, info.currentline
end

-- Fails the running case at the frame `level` above the caller of fail.
local function fail(message, level)
  local source, line = where((level or 1) + 1)
  error({ testFailure = tostring(message), source = source, line = line }, 0)
end

local function failure(e)
  if type(e) == "table" and e.testFailure then
    return { message = traceback(e.testFailure, 2), summary = e.testFailure, source = e.source,
             line = e.line }
  end
  local text = tostring(e)
  -- An error: at the innermost frame of script code (a bound function raises from C).
  for level = 2, 100 do
    local info = getinfo(level, "Sl")
    if not info then break end
    if info.what ~= "C" then
      local prefix = info.short_src .. ":" .. info.currentline .. ": "
      local summary = text:sub(1, #prefix) == prefix and text:sub(#prefix + 1) or text
      return { message = traceback(text, 2), summary = summary, source = info.source,
               line = info.currentline }
    end
  end
  return { message = traceback(text, 2), summary = text, source = "", line = 0 }
end

local function add(name, fn, level)
  if type(name) ~= "string" or type(fn) ~= "function" then
    error("a test needs a name and a function", level + 1)
  end
  local source, line = where(level + 1)
  Test.cases[#Test.cases + 1] = { name = name, fn = fn, source = source, line = line }
end

function Test.Case(name, fn) add(name, fn, 2) end
function Test.Expect(cond, message)
  if not cond then fail(message or "expectation failed", 2) end
end
function Test.Equal(got, want, message)
  if got ~= want then
    fail((message and message .. ": " or "") .. "got " .. tostring(got) .. ", want " .. tostring(want), 2)
  end
end
function Test.Fail(message) fail(message or "failed", 2) end

-- describe / it
local scopes = {}
function describe(name, fn)
  if type(name) ~= "string" or type(fn) ~= "function" then
    error("describe needs a name and a function", 2)
  end
  scopes[#scopes + 1] = name
  local ok, err = pcall(fn)
  scopes[#scopes] = nil
  if not ok then error(err, 0) end
end
function it(name, fn)
  local parts = {}
  for i = 1, #scopes do parts[i] = scopes[i] end
  parts[#parts + 1] = tostring(name)
  add(type(name) == "string" and concat(parts, " ") or name, fn, 2)
end

-- expect
local function show(v)
  if type(v) == "string" then return format("%q", v) end
  return tostring(v)
end
local function deepEqual(a, b, seen)
  if a == b then return true end
  if type(a) ~= "table" or type(b) ~= "table" then return false end
  seen = seen or {}
  if seen[a] == b then return true end
  seen[a] = b
  for k, v in next, a do
    if not deepEqual(v, b[k], seen) then return false end
  end
  for k in next, b do
    if a[k] == nil then return false end
  end
  return true
end
local function contains(v, x)
  if type(v) == "string" then return type(x) == "string" and find(v, x, 1, true) ~= nil end
  if type(v) == "table" then
    for _, e in next, v do
      if deepEqual(e, x) then return true end
    end
  end
  return false
end

-- Each matcher: ok, and what was expected ("to be 3").
local matchers = {
  toBe = function(v, x) return v == x, "to be " .. show(x) end,
  toEqual = function(v, x) return deepEqual(v, x), "to equal " .. show(x) end,
  toBeNil = function(v) return v == nil, "to be nil" end,
  toBeTruthy = function(v) return not not v, "to be truthy" end,
  toBeFalsy = function(v) return not v, "to be falsy" end,
  toBeCloseTo = function(v, x, within)
    within = within or 1e-6
    return type(v) == "number" and math.abs(v - x) <= within,
           "to be within " .. within .. " of " .. show(x)
  end,
  toBeGreaterThan = function(v, x) return type(v) == type(x) and v > x, "to be greater than " .. show(x) end,
  toBeLessThan = function(v, x) return type(v) == type(x) and v < x, "to be less than " .. show(x) end,
  toContain = function(v, x) return contains(v, x), "to contain " .. show(x) end,
  toThrow = function(v, text)
    if type(v) ~= "function" then return false, "to be a function that throws" end
    local ok, err = pcall(v)
    if ok then return false, "to throw" end
    if text ~= nil then
      return find(tostring(err), text, 1, true) ~= nil,
             "to throw an error containing " .. show(text) .. " (it threw " .. show(tostring(err)) .. ")"
    end
    return true, "to throw"
  end,
}
function expect(value)
  local e, never = {}, {}
  for name, m in next, matchers do
    e[name] = function(...)
      local ok, what = m(value, ...)
      if not ok then fail("expected " .. show(value) .. " " .. what, 2) end
      return e
    end
    never[name] = function(...)
      local ok, what = m(value, ...)
      if ok then fail("expected " .. show(value) .. " not " .. what, 2) end
      return e
    end
  end
  e.never = never
  return e
end

-- waiting, inside a case
function waitFrames(n) Engine.Task.WaitFrames(n or 1) end
function waitSeconds(s) Engine.Task.WaitSeconds(s) end
function waitUntil(cond, seconds, message)
  seconds = seconds or 5
  local deadline = Engine.Time.time + seconds
  while not cond() do
    if Engine.Time.time >= deadline then
      fail(message or ("the condition did not hold within " .. seconds .. " game seconds"), 2)
    end
    Engine.Task.WaitFrames(1)
  end
end

function Test.__run()
  Engine.Task.Start(function()
    -- Begin inside a frame, as game code does, not before the first one.
    Engine.Task.WaitFrames(1)
    for _, c in ipairs(Test.cases) do
      local ok, f = xpcall(c.fn, failure)
      Test.results[#Test.results + 1] = ok and { name = c.name, ok = true } or
        { name = c.name, ok = false, message = f.message, summary = f.summary,
          source = f.source ~= "" and f.source or c.source, line = f.line ~= 0 and f.line or c.line }
    end
    Test.done = true
  end)
end
_G.Test = Test
)LUA";

// "@path" -> "path"; other chunk names as they are.
std::string FileOf(const char* source) {
  // "@tests/a.lua" gives "tests/a.lua", while "=test runtime" comes back unchanged.
  if (!source) return "";
  return source[0] == '@' ? source + 1 : source;
}

// Leaves the stack as it found it. A missing field gives an empty string, which is what the
// message of a passed case reads as; a number is accepted too and converted.
std::string FieldString(lua_State* L, int table, const char* name) {
  lua_getfield(L, table, name);
  std::string out = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
  lua_pop(L, 1);
  return out;
}

// A missing or non-numeric field reads as 0.
int FieldInt(lua_State* L, int table, const char* name) {
  lua_getfield(L, table, name);
  const int out = static_cast<int>(lua_tointeger(L, -1));
  lua_pop(L, 1);
  return out;
}

}  // namespace

const std::vector<std::string>& ScriptTestGlobals() {
  // These must match the globals that kTestRuntime defines; one added there has to be added here
  // too. The vector is static, so the returned reference stays valid.
  static const std::vector<std::string> names = {"Test",       "describe",    "it",       "expect",
                                                 "waitFrames", "waitSeconds", "waitUntil"};
  return names;
}

// Builds the game and the state, loads the test face and then the file, steps frames until the
// cases are done or the frame limit is reached, and copies the outcome into C++ values before the
// state is disposed. Results are in the order the cases were declared, with the unfinished ones
// last.
std::vector<ScriptCaseResult> RunScriptTests(const std::string& path,
                                             const ScriptTestOptions& options) {
  engine::Application::SetTargetFrameRate(options.targetFrameRate);
  engine::Player player;
  // Scene documents come from scenes/ next to the file, then from wherever they came before.
  const std::filesystem::path scenes = std::filesystem::path(path).parent_path() / "scenes";
  // The capture reads the current source before SetSource replaces it, so the fallback calls the
  // earlier source and not this lambda. Load("Menu") tries scenes/Menu.json first; when that does
  // not open and there was no earlier source, the answer is nullopt.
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
  auto host = root->AddComponent<ScriptTestHost>();

  // Declared after the player, so it is destroyed first if an exception leaves this function. It
  // is started before any exports are registered.
  State state;
  state.Start();
  if (options.engineExports) RegisterEngineExports(state);
  if (options.registerExports) options.registerExports(state);
  RegisterFrameTasks(state, *host);
  auto looper = root->AddComponent<Looper>();
  // From here on the frames of the player drive the state's listeners and timers, which cases that
  // wait depend on.
  looper->SetState(&state);
  // Loaded before the test file, whose top level already calls describe, it and Test.Case. The "="
  // makes Lua show the chunk name as written.
  state.DoString(kTestRuntime, "=test runtime");
  // Test.LastLog() / Test.LastTrace(): the newest engine log line and its script stack.
  struct LastLine {
    std::string message, trace;
  };
  // Shared because the log listener and the two Lua functions below hold it, and they are released
  // at different times.
  auto last = std::make_shared<LastLine>();
  const int listener =
      engine::Log::AddListener([last](const std::string& m, const std::string& t, engine::LogType) {
        last->message = m;
        last->trace = t;
      });
  // Takes the listener off on every way out, including an error thrown while the test file loads.
  struct RemoveListener {
    int id;
    ~RemoveListener() { engine::Log::RemoveListener(id); }
  } removeListener{listener};
  lua_getglobal(state.L(), "Test");
  // The new function is on top of the stack, which puts the Test table at -2 for the setfield.
  Stack<std::function<std::string()>>::Push(state.L(), [last] { return last->message; });
  lua_setfield(state.L(), -2, "LastLog");
  Stack<std::function<std::string()>>::Push(state.L(), [last] { return last->trace; });
  lua_setfield(state.L(), -2, "LastTrace");
  lua_pop(state.L(), 1);

  const std::filesystem::path file(path);
  // The file is split into folder and name: "game/tests/a.lua" adds "game/tests" to the search
  // path and runs "a.lua". Adding the folder first lets the file require its neighbours while it
  // loads. Running it declares the cases without executing them.
  state.AddSearchPath(file.parent_path().string());
  state.DoFile(file.filename().string());
  // This starts the task, which waits one frame before the first case, so the cases run during the
  // Step calls below.
  state.DoString("Test.__run()", "=test start");

  lua_State* L = state.L();
  // Reads the flag afresh at each call and pops both values, so that thousands of frames do not
  // grow the stack.
  auto done = [&] {
    lua_getglobal(L, "Test");
    lua_getfield(L, -1, "done");
    const bool d = lua_toboolean(L, -1) != 0;
    lua_pop(L, 2);
    return d;
  };
  // The flag is tested before each step, so no frame runs after the last case has ended. A file
  // without cases also ends this way, since the task sets the flag once its first wait is over.
  for (int i = 0; i < options.maxFrames && !done(); ++i) player.Step();

  std::vector<ScriptCaseResult> results;
  lua_getglobal(L, "Test");
  // An absolute index, which stays right while other values are pushed on top.
  const int test = lua_gettop(L);
  lua_getfield(L, test, "results");
  const int n = static_cast<int>(lua_objlen(L, -1));
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, -1, i);
    const int r = lua_gettop(L);
    ScriptCaseResult out;
    out.name = FieldString(L, r, "name");
    lua_getfield(L, r, "ok");
    out.passed = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    out.message = FieldString(L, r, "message");
    out.summary = FieldString(L, r, "summary");
    // The runtime has already put the case's own source and line in place when the error had none.
    // The temporary string lives until FileOf has returned its copy.
    out.file = FileOf(FieldString(L, r, "source").c_str());
    out.line = FieldInt(L, r, "line");
    // Removes the entry so that -1 is the results table again for the next pass.
    lua_pop(L, 1);
    results.push_back(std::move(out));
  }
  lua_pop(L, 1);
  lua_getfield(L, test, "cases");
  const int cases = static_cast<int>(lua_objlen(L, -1));
  // Cases run in order and each finished one adds one result, so the first n are covered. With 5
  // cases and 3 results, cases 4 and 5 are reported here, the one that was still running and the
  // one that never began; passed keeps its default of false.
  for (int i = n + 1; i <= cases; ++i) {
    lua_rawgeti(L, -1, i);
    const int c = lua_gettop(L);
    ScriptCaseResult out;
    out.name = FieldString(L, c, "name");
    out.summary = "did not finish within " + std::to_string(options.maxFrames) + " frames";
    out.message = out.summary;
    out.file = FileOf(FieldString(L, c, "source").c_str());
    out.line = FieldInt(L, c, "line");
    lua_pop(L, 1);
    results.push_back(std::move(out));
  }
  // Drops Test and everything above it, whatever the loops left there.
  lua_settop(L, test - 1);
  // The looper belongs to the script root and not to the state, so it is detached before the state
  // goes. The results hold no Lua values and outlive both.
  looper->SetState(nullptr);
  state.Dispose();
  return results;
}

}  // namespace lua
