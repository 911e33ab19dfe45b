// Lua test files run inside the current game: a player on the virtual clock, a script root
// (kept across scene loads) with a frame-task host and a looper, a started lua::State with the
// exports, and the test face below. The host's own tests (*/tests/*.lua, through
// lua/testing/ScriptHarness.h) and the game developer's (`keel test`, *_test.lua) both run
// here, so there is one runner with one set of rules. A caller that wants a fresh game for each
// file makes one around the call. Engine.Scene.Load("Name") reads "scenes/Name.json" next to the
// file, and the file's folder is a module search path.
//
// Cases run one after the other, each as a frame task, so a case can wait frames, seconds or
// requests between its checks. Two faces declare cases:
//
//   describe("the timer", function()
//     it("fires after its span", function()
//       local fired = false
//       Engine.Timer.New(function() fired = true end, 0.5):Start()
//       waitSeconds(0.6)                     -- game seconds; waitFrames(n); waitUntil(fn, s)
//       expect(fired).toBe(true)             -- toEqual (deep), toBeNil, toBeTruthy,
//       expect(Engine.Time.frameCount).toBeGreaterThan(0)  -- toBeCloseTo, toContain, toThrow
//       expect("abc").never.toContain("x")
//     end)
//   end)
//
//   Test.Case("name", fn)  with Test.Expect(cond, message), Test.Equal(got, want, message),
//   Test.Fail(message), Test.LastLog(), Test.LastTrace()
//
// A failed expectation or an error ends its case; the result names where it happened (the
// expectation's line, or the line of the innermost script frame of an error).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lua {

class State;

struct ScriptCaseResult {
  std::string name;  // "the timer fires after its span"
  bool passed = false;
  std::string message;  // the first failure with its traceback
  std::string summary;  // the same without the traceback, one line
  std::string file;     // where it failed (the case's own line when it never finished)
  int line = 0;
};

struct ScriptTestOptions {
  // Extra exports (a subsystem's Register<Subsystem>Exports), run after the engine's.
  std::function<void(State&)> registerExports;
  // False: `registerExports` registers the engine's exports too (every export of the game).
  bool engineExports = true;
  int targetFrameRate = 30;
  int maxFrames = 100000;  // a case that never ends fails when this many frames have run
};

// Runs every case of the file; throws lua::Error when the file itself does not load or run.
// An empty result means the file defined no case.
std::vector<ScriptCaseResult> RunScriptTests(const std::string& path,
                                             const ScriptTestOptions& options = {});

// The globals the test face adds ("describe", "it", "expect", ...), for tools that check
// test files (a linter must know them).
const std::vector<std::string>& ScriptTestGlobals();

}  // namespace lua
