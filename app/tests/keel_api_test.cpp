/*
 * Runs `keel api` as a child process and checks its forms of output: the plain listing, the
 * Markdown reference and the Lua stubs. Each test makes its own temporary directory; Api runs the
 * command there and hands back its standard output, and ClassesOf reduces the plain listing to a
 * set of class names. Those names are then the yardstick for the stubs, which must declare each of
 * them.
 */
#include <gtest/gtest.h>
#include <lua.hpp>

#include <set>
#include <sstream>
#include <string>

#include "KeelProcess.h"

namespace {

using keel::apptests::Keel;
using keel::apptests::kProcessLimit;
using keel::testing::TempDir;

// An exit code other than 0 is recorded as a failure but does not stop the caller, which still
// gets whatever was printed.
std::string Api(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"api"};
  all.insert(all.end(), args.begin(), args.end());
  Keel api(dir, "api", all);
  EXPECT_EQ(api.WaitWithin(kProcessLimit), 0) << api.Err();
  return api.Out();
}

// The class names of the plain listing ("class Name : Base  (engine object)").
std::set<std::string> ClassesOf(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("class ", 0) != 0) continue;
    const std::string rest = line.substr(6);
    // With no space after the name, find gives npos and substr keeps the whole rest: "class
    // GameSession" yields "GameSession".
    out.insert(rest.substr(0, rest.find(' ')));
  }
  return out;
}

TEST(KeelApi, TheCheckedInReferenceIsTheOneTheRegistryGives) {
  TempDir dir;
  const std::string fresh = Api(dir, {"--markdown"});
  const std::string checkedIn =
      keel::testing::ReadFile(std::string(KEEL_SOURCE_DIR) + "/docs/script-api.md");
  EXPECT_TRUE(fresh == checkedIn)
      << "docs/script-api.md is out of date: run `keel api --markdown -o docs/script-api.md`";
}

TEST(KeelApi, ListsClassesWithTypedMembersAndTheEntryGlobals) {
  TempDir dir;
  const std::string text = Api(dir, {});
  for (const char* line : {
           "OnSessionStateChanged(state: GameSessionState)",
           "OnSceneLoaded(scene: Engine.Scene, mode: Engine.LoadSceneMode)",
           "onLoginSuccess(id: string, username: string, token: string)",
           "class GameSession",
           "class CS2LuaProtocol",
           "CS2LuaProtocol.New(integer, string) -> CS2LuaProtocol",
           "obj.Data: string  (read-only)",
           "enum GameSessionState",
           "  CONNECT_FAILED = 2",
           "  Engine.Task.WaitSeconds(s)",
           "  Engine.Timer.New(fn, duration, loops, unscaled)",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text.substr(0, 2000);
  }
  // If the line format changed, ClassesOf would come back empty and the loop over it in the stubs
  // test would pass without checking anything; this floor catches that.
  EXPECT_GT(ClassesOf(text).size(), 30u);
}

TEST(KeelApi, LuaStubsParseAndDeclareEveryClass) {
  TempDir dir;
  const std::string stubs = Api(dir, {"--lua-stubs"});
  // The stubs are compiled but never run, so a bare state without the standard libraries is
  // enough.
  lua_State* L = luaL_newstate();
  const int rc = luaL_loadbuffer(L, stubs.data(), stubs.size(), "=stubs");
  EXPECT_EQ(rc, 0) << lua_tostring(L, -1);
  lua_close(L);
  for (const auto& name : ClassesOf(Api(dir, {}))) {
    // The name must be followed by a line end or ": ", or a longer class name that merely begins
    // with it would count as its declaration.
    const bool declared = stubs.find("---@class " + name + "\n") != std::string::npos ||
                          stubs.find("---@class " + name + ": ") != std::string::npos;
    EXPECT_TRUE(declared) << name;
  }
  for (const char* piece :
       {"---@param state GameSessionState\nfunction OnSessionStateChanged(state) end",
        "---@enum GameSessionState\n", "---@return CS2LuaProtocol\n"}) {
    EXPECT_NE(stubs.find(piece), std::string::npos) << piece;
  }
}

TEST(KeelApi, WritesToAFileAndRefusesTwoFormsAtOnce) {
  TempDir dir;
  Keel write(dir, "write", {"api", "--lua-stubs", "-o", dir / "keel.lua"});
  ASSERT_EQ(write.WaitWithin(kProcessLimit), 0) << write.Err();
  EXPECT_NE(dir.Read(dir / "keel.lua").find("---@meta"), std::string::npos);
  Keel both(dir, "both", {"api", "--markdown", "--lua-stubs"});
  EXPECT_EQ(both.WaitWithin(kProcessLimit), 2);
}

}  // namespace
