// Runs Lua test files inside the current game (a caller that wants a fresh game for each file
// makes one around the call; every GoogleTest case has its own): a player on the virtual clock, a
// script root (kept across scene loads) with a frame-task host and a looper, a started lua::State
// with the engine exports, and the Test table below. Engine.Scene.Load("Name") reads
// "scenes/Name.json" next to the file. Cases run one after the other, each as a frame task, so a
// case can wait
// frames, seconds or requests between its checks.
//
//   Test.Case("timers fire after their span", function()
//     local fired = false
//     Engine.Timer.New(function() fired = true end, 0.5):Start()
//     Engine.Task.WaitSeconds(0.6)
//     Test.Expect(fired, "timer did not fire")
//     Test.Equal(Engine.Time.frameCount > 0, true)
//   end)
//
// Test.Expect(cond, message), Test.Equal(got, want, message), Test.Fail(message); an error
// inside a case fails that case with its message and traceback. Other folders use the harness
// with their own registration function (their LuaExports) for their */tests/*.lua files.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace engine {
class Component;
class SceneObject;
}  // namespace engine

namespace lua {
class State;
}

namespace lua::testing {

struct CaseResult {
  std::string name;
  bool passed = false;
  std::string message;  // first failure, with traceback for errors
};

struct HarnessOptions {
  // Extra exports (a subsystem's Register<Subsystem>Exports), run after the engine's.
  std::function<void(State&)> registerExports;
  int targetFrameRate = 30;
  int maxFrames = 100000;  // a case that never ends fails when this many frames have run
};

// Runs every Test.Case of the file; throws when the file itself does not load. An empty
// result means the file defined no case.
std::vector<CaseResult> RunScriptFile(const std::string& path, const HarnessOptions& options = {});

// The *.lua files of a folder, sorted (for TEST_P over a folder's script tests).
std::vector<std::string> ScriptFiles(const std::string& folder);

}  // namespace lua::testing
