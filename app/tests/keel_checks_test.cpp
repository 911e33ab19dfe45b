// The developer's checks as processes: keel pack refusing a module that does not compile,
// keel lint, and keel test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "KeelProcess.h"
#include "engine/testing/CountOf.h"

namespace {

namespace fs = std::filesystem;
using keel::apptests::Keel;
using keel::apptests::kProcessLimit;
using keel::apptests::kSource;
using keel::testing::CountOf;
using keel::testing::TempDir;

// Looks in two fixed places, not along PATH: a luacheck installed anywhere else counts as absent,
// and the lint test is skipped.
bool HasLuacheck() {
  return ::access("/usr/bin/luacheck", X_OK) == 0 || ::access("/usr/local/bin/luacheck", X_OK) == 0;
}

TEST(KeelPack, RefusesAModuleThatDoesNotCompileAndWritesNothing) {
  TempDir dir;
  fs::copy(kSource, dir / "src", fs::copy_options::recursive);
  dir.Write("src/Lua/Demo/Greeter.lua",
            "local Greeter = {}\nfunction Greeter.Hello()\n  return 1\n");
  Keel pack(dir, "pack", {"pack", dir / "src", dir / "out", "--ship", "none"});
  EXPECT_EQ(pack.WaitWithin(kProcessLimit), 1);
  EXPECT_NE(
      pack.Err().find("Lua/Demo/Greeter.lua:4: 'end' expected (to close 'function' at line 2)"),
      std::string::npos)
      << pack.Err();
  // Not even an empty output folder may remain after a refusal.
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(KeelLint, ReportsTheDevelopersMistakesNotTheHostsGlobals) {
  if (!HasLuacheck()) GTEST_SKIP() << "luacheck is not installed (make deps)";
  TempDir dir;
  // The exports and the entry globals are known: a clean file passes.
  dir.Write("clean/Lua/Init.lua",
            "function Start()\n  Engine.Log.Info(GameSession.Instance and 'x' or 'y')\nend\n"
            "function OnSessionStateChanged(state)\n"
            "  if state == GameSessionState.CONNECTED then Engine.Log.Info('up') end\nend\n");
  // The globals of the test runner (it, expect, waitFrames) must be known as well. With Init.lua
  // this makes the two files of the closing line.
  dir.Write("clean/Lua/Init_test.lua", "it('x', function() expect(1).toBe(1) waitFrames(1) end)\n");
  Keel clean(dir, "clean", {"lint", dir / "clean"});
  EXPECT_EQ(clean.WaitWithin(kProcessLimit), 0) << clean.Out() << clean.Err();
  EXPECT_NE(clean.Out().find("keel lint: 2 files, 0 problems"), std::string::npos) << clean.Out();

  // The expected positions come from this text: "local " takes six columns, so the unused name
  // starts at 1:7, and the misspelt Engnie follows a two-space indent at 3:3.
  dir.Write("dirty/Lua/Init.lua",
            "local unused = 1\nfunction Start()\n  Engnie.Log.Info('x')\nend\n");
  Keel dirty(dir, "dirty", {"lint", dir / "dirty"});
  EXPECT_EQ(dirty.WaitWithin(kProcessLimit), 1);
  const std::string out = dirty.Out();
  EXPECT_NE(out.find("Lua/Init.lua:1:7: (W211) unused variable 'unused'"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Lua/Init.lua:3:3: (W113) accessing undefined variable 'Engnie'"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("2 problems"), std::string::npos) << out;
}

TEST(KeelTest, ReportsEachFailureWithItsLineAndTheTotals) {
  TempDir dir;
  dir.Write("game/Lua/Rules.lua",
            "local Rules = {}\nfunction Rules.Double(x) return x * 2 end\n"
            "return Rules\n");
  dir.Write("game/Lua/Rules_test.lua", R"(local Rules = require "Rules"
describe("Rules", function()
  it("doubles", function() expect(Rules.Double(2)).toBe(4) end)
  it("doubles wrongly", function()
    expect(Rules.Double(2)).toBe(5)
  end)
end)
leaked = true
)");
  // A fresh game per file: the global the first file set is gone in the second.
  dir.Write("game/Lua/Later_test.lua", R"(it("starts from nothing", function()
  expect(leaked).toBeNil()
  waitSeconds(60)
  expect(Engine.Time.time).toBeGreaterThan(59)
end)
)");
  Keel failing(dir, "failing", {"test", dir / "game"});
  EXPECT_EQ(failing.WaitWithin(kProcessLimit), 1) << failing.Err();
  const std::string out = failing.Out();
  EXPECT_NE(out.find("Lua/Rules_test.lua:5: Rules doubles wrongly: expected 4 to be 5\n"),
            std::string::npos)
      << out;
  // Two newlines mean two lines in all, so a passing test must print nothing.
  EXPECT_EQ(CountOf(out, "\n"), 2u) << out;  // the failure, then the closing line
  // Rules_test.lua gives one pass and one failure, Later_test.lua one pass. The leading newline
  // ties the totals to the start of a line.
  EXPECT_NE(out.find("\n2 passed, 1 failed\n"), std::string::npos) << out;

  // The corrected file holds one test and Later_test.lua is still there, hence 2 passed. The whole
  // output is compared, so an extra line would fail too.
  dir.Write("game/Lua/Rules_test.lua",
            "it('doubles', function() expect(require('Rules').Double(3)).toBe(6) end)\n");
  Keel passing(dir, "passing", {"test", dir / "game"});
  EXPECT_EQ(passing.WaitWithin(kProcessLimit), 0) << passing.Out() << passing.Err();
  EXPECT_EQ(passing.Out(), "2 passed, 0 failed\n");

  dir.Write("game/Lua/Broken_test.lua", "it('x', function()\n");
  Keel broken(dir, "broken", {"test", dir / "game"});
  EXPECT_EQ(broken.WaitWithin(kProcessLimit), 1);
  EXPECT_NE(broken.Out().find("Broken_test.lua:2:"), std::string::npos) << broken.Out();
  EXPECT_NE(broken.Out().find("2 passed, 1 failed"), std::string::npos) << broken.Out();

  Keel none(dir, "none", {"test", dir / "game/none"});
  EXPECT_EQ(none.WaitWithin(kProcessLimit), 2);  // no such folder: a bad command line
}

TEST(KeelTest, TheDemoContentPassesItsOwnTests) {
  TempDir dir;
  Keel demo(dir, "demo", {"test", kSource});
  EXPECT_EQ(demo.WaitWithin(kProcessLimit), 0) << demo.Out() << demo.Err();
  // The number of passes is left open, so tests can be added to the demo without a change here.
  EXPECT_NE(demo.Out().find(" passed, 0 failed"), std::string::npos) << demo.Out();
}

}  // namespace
