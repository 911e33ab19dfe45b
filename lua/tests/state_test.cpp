/*
 * Checks lua::State and the lua::Function handles it gives out: running chunks, turning script
 * errors into lua::Error with a message and a traceback, looking functions up by dotted name,
 * loading modules from search paths or from registered bundles, and behaviour after Dispose. The
 * tests build their own states, run small chunks that leave their outcome in Lua globals, and read
 * those back through Global or the raw Lua API. Several record lua_gettop first and compare it at
 * the end, because a call, even a failing one, must leave the Lua stack at the height it found.
 */
#include "lua/State.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <functional>
#include <utility>
#include <vector>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"
#include "engine/testing/TempDir.h"
#include "lua/Error.h"

namespace {

// Reads a global as text; lua_tostring converts numbers too, so 42 comes back as "42". Booleans
// and tables have no such conversion and yield a null pointer, so tests read booleans with
// lua_toboolean instead. The text is copied before the pop because the pointer is only guaranteed
// while the value is on the stack.
std::string Global(lua::State& s, const char* name) {
  lua_getglobal(s.L(), name);
  std::string v = lua_isnil(s.L(), -1) ? "nil" : lua_tostring(s.L(), -1);
  lua_pop(s.L(), 1);
  return v;
}

TEST(State, OpensGc64RuntimeWithStandardLibraries) {
  lua::State s;
  const int top = lua_gettop(s.L());
  // The ffi question is answered by LuaJIT itself, and the second half needs both the string and
  // math libraries: floor(2.5) formats as "2".
  s.DoString("gc = require('ffi').abi('gc64'); v = string.format('%d', math.floor(2.5))");
  lua_getglobal(s.L(), "gc");
  EXPECT_TRUE(lua_toboolean(s.L(), -1));
  lua_pop(s.L(), 1);
  EXPECT_EQ(Global(s, "v"), "2");
  EXPECT_EQ(lua_gettop(s.L()), top);
}

TEST(State, ScriptErrorComesBackWithTraceback) {
  lua::State s;
  const int top = lua_gettop(s.L());
  // `return 1` after inner() matters: with `return inner()` the tail call would drop outer's frame
  // and the traceback could not show it. The "@" in the chunk name makes Lua treat the rest as a
  // file name, hence "game.lua:1:".
  s.DoString("function inner() error('broken here') end function outer() inner() return 1 end",
             "@game.lua");
  lua::Function outer = s.GetFunction("outer");
  ASSERT_FALSE(outer.IsEmpty());
  try {
    outer.Call();
    FAIL() << "no error";
  } catch (const lua::Error& e) {
    EXPECT_EQ(e.Message(), "game.lua:1: broken here");
    // rfind from position 0 can only match at the very start, so this is a starts-with test.
    EXPECT_EQ(e.Traceback().rfind("stack traceback:", 0), 0u) << e.Traceback();
    EXPECT_NE(e.Traceback().find("in function 'inner'"), std::string::npos) << e.Traceback();
    EXPECT_NE(e.Traceback().find("in function <game.lua:1>"), std::string::npos) << e.Traceback();
  }
  EXPECT_EQ(lua_gettop(s.L()), top);
}

TEST(State, NonStringErrorsBecomeText) {
  lua::State s;
  // A plain table has no text, so its type is described, while __tostring supplies its own. Level
  // 0 in the last row stops Lua from putting a position in front, which it does for numbers as
  // well as strings.
  struct Case {
    const char* code;
    const char* message;
  } cases[] = {
      {"error({})", "(error object is a table value)"},
      {"error(setmetatable({}, {__tostring = function() return 'custom' end}))", "custom"},
      {"error(nil)", "nil"},
      {"error(42, 0)", "42"},
  };
  for (const auto& c : cases) {
    s.DoString(std::string("function f() ") + c.code + " end");
    try {
      s.GetFunction("f").Call();
      ADD_FAILURE() << c.code;
    } catch (const lua::Error& e) {
      EXPECT_EQ(e.Message(), c.message) << c.code;
    }
  }
}

TEST(State, FunctionHandlesCallWithArgumentsAndResults) {
  lua::State s;
  const int top = lua_gettop(s.L());
  s.DoString("function add(a, b) return a + b end function echo(...) got = {...} end");
  EXPECT_EQ(s.GetFunction("add").Invoke<int>(2, 40), 42);
  s.GetFunction("echo").Call(true, std::string("text"), 1.5);
  s.DoString("ok = got[1] == true and got[2] == 'text' and got[3] == 1.5 and #got == 3");
  lua_getglobal(s.L(), "ok");
  EXPECT_TRUE(lua_toboolean(s.L(), -1));
  lua_pop(s.L(), 1);
  // The call itself works and gives 3, but a number is not accepted as a std::string result. The
  // stack check below covers this failure too.
  EXPECT_THROW(s.GetFunction("add").Invoke<std::string>(1, 2), lua::ArgumentError);
  EXPECT_EQ(lua_gettop(s.L()), top);
}

// Calls find their message handler in a slot the state keeps at the bottom of its stack; a
// host may have cleared that stack or put its own values there, and then the handler is
// fetched for the call instead. Whatever the stack holds, a call leaves it as it was, runs
// its function once and nothing else, and an error carries the message and the traceback.
TEST(State, CallsKeepTheirHandlerWhateverTheHostDidToTheStack) {
  struct Case {
    const char* what;
    std::function<void(lua_State*)> prepare;
  } cases[] = {
      {"the stack as the state left it", [](lua_State*) {}},
      {"values of the host above it", [](lua_State* L) { lua_pushinteger(L, 7); }},
      {"a cleared stack", [](lua_State* L) { lua_settop(L, 0); }},
      {"a cleared stack with a function of the host at the bottom",
       [](lua_State* L) {
         // luaL_dostring leaves the returned function at index 1, the bottom slot. If a call
         // mistook it for the message handler, `foreign` would be set and the error text replaced
         // by 'foreign'.
         lua_settop(L, 0);
         luaL_dostring(L, "return function() foreign = (foreign or 0) + 1 return 'foreign' end");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lua::State s;
    lua_State* L = s.L();
    s.DoString(
        "calls = 0 function fails() calls = calls + 1 error('broken') end "
        "function twice(x) calls = calls + 1 return x * 2 end",
        "@host.lua");
    c.prepare(L);
    // Taken after prepare, since calls must restore the layout the host made and not the one the
    // state started with.
    const int top = lua_gettop(L);
    try {
      s.GetFunction("fails").Call();
      ADD_FAILURE() << "no error";
    } catch (const lua::Error& e) {
      EXPECT_EQ(e.Message(), "host.lua:1: broken");
      EXPECT_NE(e.Traceback().find("host.lua:1: in function"), std::string::npos) << e.Traceback();
    }
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(s.GetFunction("twice").Invoke<int>(21), 42);
    EXPECT_TRUE(s.GetFunction("twice").TryCall(1));
    EXPECT_EQ(lua_gettop(L), top);
    // One run of fails and two of twice, through Invoke and through TryCall, make 3. A call
    // repeated after fetching the handler would push the count higher.
    EXPECT_EQ(Global(s, "calls"), "3");
    EXPECT_EQ(Global(s, "foreign"), "nil");
  }
}

TEST(State, DottedLookupsReportEachMiss) {
  lua::State s;
  s.DoString("Game = { Net = { Send = function() end } } Start = function() end notfn = 1");
  engine::LogCapture log;
  EXPECT_FALSE(s.GetFunction("_G.Start").IsEmpty());
  EXPECT_FALSE(s.GetFunction("Game.Net.Send").IsEmpty());
  EXPECT_TRUE(s.GetFunction("_G.Update").IsEmpty());
  EXPECT_TRUE(s.GetFunction("Game.Missing.Send").IsEmpty());
  EXPECT_TRUE(s.GetFunction("notfn").IsEmpty());
  EXPECT_TRUE(s.GetFunction("quiet", false).IsEmpty());
  // The three warnings come from _G.Update, Game.Missing.Send and notfn, which exists but is a
  // number. The lookup with false as its second argument misses without a warning.
  EXPECT_EQ(log.Count(engine::LogType::Warning), 3u);
  EXPECT_TRUE(log.Contains("Lua function '_G.Update' does not exist"));
}

TEST(State, DisposedStateEmptiesHandles) {
  auto s = std::make_unique<lua::State>();
  s->DoString("function f() end");
  lua::Function f = s->GetFunction("f");
  lua::Function copy = f;
  EXPECT_GT(f.Ref(), 0);
  s->Dispose();
  EXPECT_TRUE(s->IsDisposed());
  // Both the handle and its copy must turn empty at once, because a reference number kept from
  // before would point into a Lua state that is gone.
  EXPECT_TRUE(f.IsEmpty());
  EXPECT_TRUE(copy.IsEmpty());
  EXPECT_THROW(f.Call(), engine::InvalidOperationError);
  s.reset();  // handles outlive the state without touching it
  EXPECT_TRUE(f.IsEmpty());
}

TEST(State, EveryMemberCopesWithADisposedState) {
  lua::State s;
  s.Start();
  s.Dispose();
  s.Dispose();  // idempotent
  EXPECT_EQ(s.L(), nullptr);
  EXPECT_FALSE(s.IsStarted());
  EXPECT_TRUE(s.FrameEntry().IsEmpty());
  // What needs the Lua stack refuses, with one message.
  const std::vector<std::pair<const char*, std::function<void()>>> refused = {
      {"Start", [&] { s.Start(); }},
      {"DoString", [&] { s.DoString("x = 1"); }},
      {"DoFile", [&] { s.DoFile("Init.lua"); }},
      {"Require", [&] { s.Require("Init"); }},
      {"PushPath", [&] { s.PushPath("Engine.Time"); }},
  };
  for (const auto& [name, call] : refused) {
    try {
      call();
      ADD_FAILURE() << name << " did not refuse";
    } catch (const engine::InvalidOperationError& e) {
      EXPECT_STREQ(e.what(), "the Lua state has been disposed") << name;
    }
  }
  // The rest answers as an empty state would.
  engine::LogCapture log;
  EXPECT_TRUE(s.GetFunction("_G.Start").IsEmpty());
  EXPECT_EQ(s.MemoryKb(), 0);
  EXPECT_FALSE(s.GcStep(64));
  // Nothing is checked here: getting past the call without an exception is the test.
  s.FullGc();
  s.AddSearchPath("/nowhere");
  s.SetBundleMode(true);
  EXPECT_TRUE(s.BundleMode());
  s.AddModule("Init", "return 1");
  // Registering a module needs no Lua stack, so it works after Dispose. The lookup ignores case:
  // added as Init, found as init.
  EXPECT_TRUE(s.HasModule("init"));
}

TEST(State, ReleasedReferenceIsFreed) {
  lua::State s;
  s.DoString("function f() end");
  int ref = 0;
  {
    // The only handle lives in this block, so leaving the block has to release the reference
    // without an explicit call.
    lua::Function f = s.GetFunction("f");
    ref = f.Ref();
  }
  // The freed slot is reused by the next reference.
  lua::Function g = s.GetFunction("f");
  EXPECT_EQ(g.Ref(), ref);
}

TEST(State, LooseFileModulesFromSearchPaths) {
  keel::testing::TempDir dir("lua");
  dir.Write("a/UI/View.lua", "return { name = 'view from a' }");
  dir.Write("b/UI/View.lua", "return { name = 'view from b' }");
  dir.Write("b/Init.lua", "initRan = (initRan or 0) + 1");
  dir.Write("b/Bad.lua", "this is not lua");
  lua::State s;
  // Both directories hold UI/View.lua, and the one added first wins, so the order of these two
  // calls decides the expected value.
  s.AddSearchPath(dir / "a");
  s.AddSearchPath(dir / "b/");
  s.DoString("v = require('UI.View').name");
  EXPECT_EQ(Global(s, "v"), "view from a");
  s.DoFile("Init.lua");
  EXPECT_EQ(Global(s, "initRan"), "1");
  try {
    s.Require("UI.Missing");
    FAIL();
  } catch (const lua::Error& e) {
    // Dots in a module name become directory separators, and the message has to list each place
    // that was tried, in both search paths.
    const std::string a = dir / "a/UI/Missing.lua";
    const std::string b = dir / "b/UI/Missing.lua";
    EXPECT_NE(e.Message().find("module 'UI.Missing' not found:"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("no field package.preload['UI.Missing']"), std::string::npos);
    EXPECT_NE(e.Message().find("no file '" + a + "'"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("no file '" + b + "'"), std::string::npos) << e.Message();
  }
  try {
    // This file is found but does not compile, which must be reported as a loading error and not
    // as a missing module.
    s.Require("Bad");
    FAIL();
  } catch (const lua::Error& e) {
    EXPECT_NE(e.Message().find("error loading module 'Bad' from file"), std::string::npos)
        << e.Message();
  }
}

TEST(State, BundleModeLoadsRegisteredSourceAndBytecode) {
  lua::State s;
  s.SetBundleMode(true);
  s.AddModule("UI.Login.View", "local M = {} M.title = 'login' return M");
  s.AddModule("Init", "require('UI.Login.View') initRan = true");
  // Bytecode made by the same runtime, as the packager ships it.
  s.DoString("bc = string.dump(loadstring('return { fromBytecode = 41 + 1 }'))");
  lua_getglobal(s.L(), "bc");
  // Bytecode may contain zero bytes, so it is read with its length; treated as a C string it could
  // be cut short.
  size_t n = 0;
  const char* bc = lua_tolstring(s.L(), -1, &n);
  ASSERT_EQ(std::string(bc, 3), "\x1bLJ");
  s.AddModule("Net.Codes", std::string(bc, n));
  lua_pop(s.L(), 1);

  // Finds the module registered as Init, so in bundle mode the file extension plays no part in the
  // lookup. Init in turn requires UI.Login.View, which covers a bundled module loading another.
  s.DoFile("Init.lua");
  s.DoString(
      "title = require('UI.Login.View').title "
      "code = require('Net.Codes').fromBytecode "
      "folded = require('ui.login.view').title");
  EXPECT_EQ(Global(s, "title"), "login");
  EXPECT_EQ(Global(s, "code"), "42");
  EXPECT_EQ(Global(s, "folded"), "login");
  try {
    s.Require("UI.Gone");
    FAIL();
  } catch (const lua::Error& e) {
    EXPECT_NE(e.Message().find("module 'UI.Gone' not found:"), std::string::npos);
    EXPECT_NE(e.Message().find("no module 'UI.Gone' in the code bundles"), std::string::npos)
        << e.Message();
  }
  try {
    s.DoFile("Missing.lua");
    FAIL();
  } catch (const lua::Error& e) {
    EXPECT_NE(e.Message().find("cannot open Missing.lua"), std::string::npos) << e.Message();
  }
}

TEST(State, BundleModeIgnoresLooseFilesAndNativeModules) {
  keel::testing::TempDir dir("lua");
  dir.Write("Loose.lua", "return 1");
  lua::State s;
  s.AddSearchPath(dir.Path());
  s.SetBundleMode(true);
  // The file exists on a search path that was added, so bundle mode alone makes this fail.
  EXPECT_THROW(s.Require("Loose"), lua::Error);
  // Lua 5.1 starts with four loaders: preload, Lua files, C libraries and all-in-one C libraries.
  // Two being left shows that bundle mode cut the list down.
  s.DoString("n = #package.loaders p = package.cpath");
  EXPECT_EQ(Global(s, "n"), "2");
  EXPECT_EQ(Global(s, "p"), "");
}

TEST(State, ChunkErrorsAreScriptErrors) {
  lua::State s;
  const int top = lua_gettop(s.L());
  EXPECT_THROW(s.DoString("this is not lua"), lua::Error);
  // A failed compilation leaves its error value on the Lua stack, and DoString has to take it off
  // again.
  EXPECT_EQ(lua_gettop(s.L()), top);
}

}  // namespace
