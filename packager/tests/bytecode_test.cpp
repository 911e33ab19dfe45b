/*
 * Packs small Lua trees with bytecode output on or off, then reads the code bundles back and
 * checks their form and behaviour. BytecodeOptions sets up the build, CodeOf undoes the scrambling
 * and returns the packed text asset, and LoadAndRun runs those bytes in a real Lua state. The
 * build options and CodeOf must agree on the byte 0x5A, or the bundles read here do not open.
 */
#include <gtest/gtest.h>

#include <lua.hpp>

#include <filesystem>
#include <memory>

#include "engine/assets/AssetBundle.h"
#include "engine/assets/TextAsset.h"
#include "engine/testing/TempDir.h"
#include "packager/Bytecode.h"
#include "packager/Packager.h"

namespace packager {
namespace {

using keel::testing::TempDir;

PackOptions BytecodeOptions(const TempDir& dir) {
  PackOptions o;
  o.source = dir / "src";
  o.output = dir / "out";
  o.progress = nullptr;
  o.scrambleByte = 0x5A;
  o.bytecode = true;
  return o;
}

// The one entry of a code bundle, descrambled.
std::string CodeOf(const TempDir& dir, const std::string& bundle) {
  std::string bytes = dir.Read("out/AssetBundles/Android/" + bundle);
  // XOR is its own inverse, so the build's byte applied again restores the bundle: a stored 0x0A
  // becomes 0x0A ^ 0x5A = 0x50.
  for (char& c : bytes) c = static_cast<char>(c ^ 0x5A);
  auto b = engine::AssetBundle::LoadFromMemory(std::move(bytes));
  // A bundle that does not open and one without a text asset both give "", which the callers'
  // comparisons then report.
  if (!b) return "";
  const auto texts = b->LoadAllAssets(engine::TextAsset::StaticType());
  return texts.empty() ? "" : engine::As<engine::TextAsset>(texts.front())->Bytes();
}

// Loads `chunk` as the host's module loader does (the chunk name of a source) and calls it;
// the error message, or "" on success.
std::string LoadAndRun(lua_State* L, const std::string& chunk, const std::string& module) {
  const std::string name = ModuleChunkName(module);
  // Loading leaves either the compiled function or a message on the stack, and the call runs only
  // after a good load. Both failures therefore leave one message on top.
  if (luaL_loadbuffer(L, chunk.data(), chunk.size(), name.c_str()) != 0 ||
      lua_pcall(L, 0, 1, 0) != 0) {
    // Copied before the pop, because Lua may free the string once it is off the stack.
    std::string why = lua_tostring(L, -1);
    lua_pop(L, 1);
    return why;
  }
  lua_setglobal(L, "result");
  return "";
}

TEST(Bytecode, ModulesRunAsTheirSourcesAndErrorsNameTheSourceLine) {
  TempDir dir("keel-pack-bc");
  const std::string source =
      "local M = {}\n"
      "function M.Twice(x) return x * 2 end\n"
      "function M.Fail() error('broken') end\n"
      "return M\n";
  dir.Write("src/Lua/UI/Login/View.lua", source);
  PackResult r = Pack(BytecodeOptions(dir));
  ASSERT_TRUE(r.ok) << r.error;

  const std::string code = CodeOf(dir, "lua/ui/login/view.lua.bytes.ab");
  ASSERT_GE(code.size(), 3u);
  EXPECT_EQ(code.substr(0, 3), "\x1bLJ") << "LuaJIT bytecode, not source";

  // The deleter closes the state even when an ASSERT below returns early.
  std::unique_ptr<lua_State, void (*)(lua_State*)> state(luaL_newstate(), &lua_close);
  lua_State* L = state.get();
  luaL_openlibs(L);
  ASSERT_EQ(LoadAndRun(L, code, "UI.Login.View"), "");
  luaL_dostring(L, "twice = result.Twice(21) ok, why = pcall(result.Fail)");
  lua_getglobal(L, "twice");
  EXPECT_EQ(lua_tointeger(L, -1), 42);
  lua_getglobal(L, "why");
  // The chunk name's leading '@' tells Lua to show the rest as a file name, and Fail stands on the
  // third line of the source.
  EXPECT_STREQ(lua_tostring(L, -1), "UI/Login/View.lua:3: broken")
      << "debug information kept: the error names the source line";
  lua_settop(L, 0);
}

TEST(Bytecode, SwitchingFormRebuildsCodeBundlesOnlyAndBadSourcesEndTheBuild) {
  TempDir dir("keel-pack-bc");
  dir.Write("src/Lua/Init.lua", "x = 1\n");
  dir.Write("src/Config/Table.txt", "a,b\n");
  PackOptions o = BytecodeOptions(dir);
  o.bytecode = false;
  ASSERT_TRUE(Pack(o).ok);
  EXPECT_EQ(CodeOf(dir, "lua/init.lua.bytes.ab"), "x = 1\n");

  o.bytecode = true;
  PackResult compiled = Pack(o);
  ASSERT_TRUE(compiled.ok) << compiled.error;
  // The text bundle and the manifest are absent from the list: neither depends on the form of the
  // code.
  EXPECT_EQ(compiled.built, std::vector<std::string>{"lua/init.lua.bytes.ab"});
  EXPECT_EQ(CodeOf(dir, "lua/init.lua.bytes.ab").substr(0, 3), "\x1bLJ");
  PackResult again = Pack(o);
  ASSERT_TRUE(again.ok);
  EXPECT_TRUE(again.built.empty()) << "the same sources give the same bytecode: nothing to do";

  o.bytecode = false;
  PackResult back = Pack(o);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.built, std::vector<std::string>{"lua/init.lua.bytes.ab"});
  EXPECT_EQ(CodeOf(dir, "lua/init.lua.bytes.ab"), "x = 1\n");

  dir.Write("src/Lua/Broken.lua", "local = 1\n");
  o.bytecode = true;
  PackResult bad = Pack(o);
  EXPECT_FALSE(bad.ok);
  // The compile check before anything is written names the file and line, whatever the form.
  EXPECT_NE(bad.error.find("nothing written"), std::string::npos) << bad.error;
  EXPECT_NE(bad.error.find("Lua/Broken.lua:1:"), std::string::npos) << bad.error;
}

TEST(Bytecode, ChunkNamesAreTheModuleLoadersNames) {
  EXPECT_EQ(ModuleChunkName("Init"), "@Init.lua");
  EXPECT_EQ(ModuleChunkName("UI.Login.View"), "@UI/Login/View.lua");
}

}  // namespace
}  // namespace packager
