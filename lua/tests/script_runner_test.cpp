/*
 * Writes Lua test scripts into a temporary directory, runs them through lua::RunScriptTests and
 * checks what is reported for each case: name, verdict and, for a failure, file, line, one-line
 * summary and full message. One test mixes passing and failing cases in a single script and looks
 * the results up by name. The other covers a script that does not compile, which raises, and a
 * case that never returns, which a frame limit turns into a failure. Both keep an
 * engine::GameContext alive while the scripts run.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/core/GameContext.h"
#include "engine/testing/TempDir.h"
#include "lua/Error.h"
#include "lua/ScriptTests.h"

namespace {

using keel::testing::TempDir;

// A repeated name would overwrite the earlier result, and the size check in the caller would then
// come up short.
std::map<std::string, lua::ScriptCaseResult> ByName(const std::vector<lua::ScriptCaseResult>& v) {
  std::map<std::string, lua::ScriptCaseResult> out;
  for (const auto& r : v) out[r.name] = r;
  return out;
}

TEST(ScriptTests, EachFailureNamesItsCaseFileAndLine) {
  TempDir dir("script-runner");
  const std::string file = dir.Write("rules_test.lua", R"(local Rules = require "rules"
describe("rules", function()
  describe("add", function()
    it("sums", function() expect(Rules.Add(1, 2)).toBe(3) end)
    it("is wrong on purpose", function()
      local x = Rules.Add(1, 1)
      expect(x).toBe(3)
    end)
  end)
  it("raises", function()
    Rules.Broken()
  end)
  it("calls the host wrongly", function()
    Engine.Vector3.New("x", {})
  end)
end)
it("compares deeply and negates", function()
  expect({ a = { 1, 2 }, b = "x" }).toEqual({ b = "x", a = { 1, 2 } })
  expect({ 1, 2 }).never.toEqual({ 1, 2, 3 })
  expect("hello world").toContain("lo w")
  expect(function() error("boom here") end).toThrow("boom")
  expect(0.1 + 0.2).toBeCloseTo(0.3)
  expect(nil).toBeNil()
  expect(2).toBeGreaterThan(1).toBeLessThan(3)
end)
it("a thrown check that does not throw", function()
  expect(function() end).toThrow()
end)
it("waits game time, not real time", function()
  local t = Engine.Time.time
  waitSeconds(30)
  expect(Engine.Time.time - t).toBeGreaterThan(29.9)
  waitFrames(3)
end)
it("gives up waiting at its deadline", function()
  waitUntil(function() return false end, 2)
end)
)");
  dir.Write("rules.lua", R"(local Rules = {}
function Rules.Add(a, b) return a + b end
function Rules.Broken()
  error("rules are broken")
end
return Rules
)");
  engine::GameContext game;
  const auto results = ByName(lua::RunScriptTests(file));
  ASSERT_EQ(results.size(), 8u);
  struct Case {
    const char* name;
    bool passed;
    const char* file;  // the end of the failure's file
    int line;
    const char* summary;
  } cases[] = {
      {"rules add sums", true, "", 0, ""},
      {"rules add is wrong on purpose", false, "rules_test.lua", 7, "expected 2 to be 3"},
      {"rules raises", false, "rules.lua", 4, "rules are broken"},
      {"rules calls the host wrongly", false, "rules_test.lua", 14,
       "invalid arguments to ctor method: Engine.Vector3.New"},
      {"compares deeply and negates", true, "", 0, ""},
      {"a thrown check that does not throw", false, "rules_test.lua", 27, "to throw"},
      {"waits game time, not real time", true, "", 0, ""},
      {"gives up waiting at its deadline", false, "rules_test.lua", 36,
       "the condition did not hold within 2 game seconds"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(results.count(c.name)) << c.name;
    const auto& r = results.at(c.name);
    EXPECT_EQ(r.passed, c.passed) << c.name << ": " << r.message;
    if (c.passed) continue;
    // Only the end of the path is compared, as the file lies under a temporary directory. The size
    // test comes first because the subtraction would wrap around for a shorter path.
    EXPECT_TRUE(
        r.file.size() >= std::string(c.file).size() &&
        r.file.compare(r.file.size() - std::string(c.file).size(), std::string::npos, c.file) == 0)
        << c.name << ": " << r.file;
    EXPECT_EQ(r.line, c.line) << c.name;
    EXPECT_NE(r.summary.find(c.summary), std::string::npos) << c.name << ": " << r.summary;
    EXPECT_EQ(r.summary.find('\n'), std::string::npos) << c.name << ": " << r.summary;
    EXPECT_NE(r.message.find("stack traceback"), std::string::npos) << c.name;
  }
}

TEST(ScriptTests, AFileThatDoesNotLoadRaisesAndACaseThatNeverEndsFails) {
  TempDir dir("script-runner");
  engine::GameContext game;
  // The parenthesis of `it(` is never closed, so loading fails before a case can run.
  const std::string broken = dir.Write("broken_test.lua", "it('x', function() end\n");
  EXPECT_THROW(lua::RunScriptTests(broken), lua::Error);
  const std::string stuck = dir.Write("stuck_test.lua", R"(
it("never ends", function()
  while true do waitFrames(1) end
end)
)");
  lua::ScriptTestOptions options;
  options.maxFrames = 50;
  const auto results = lua::RunScriptTests(stuck, options);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].passed);
  EXPECT_EQ(results[0].line, 2);
  EXPECT_NE(results[0].summary.find("did not finish within 50 frames"), std::string::npos);
}

}  // namespace
