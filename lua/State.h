// One Lua state (LuaJIT 2.1, GC64 build) with the standard libraries and our module loader.
//
// The state is owned by one C++ owner (the hot-update driver); Dispose() closes it and from
// then on every Function handle made from it counts as empty. All calls on the main thread.
//
// Module loader. `require "A.B"` is answered, after package.preload, by our searcher:
//   loose mode (default): "<path>/A/B.lua" for each search path, in the order added;
//   bundle mode: the module registered under the name "A.B" with AddModule (a name that
//   differs only in case also matches, as code bundle names are lower-cased).
// Registered bytes may be Lua source or LuaJIT bytecode. A miss fails with require's usual
// message, which lists every place that was tried. Native C modules are not loaded.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lua/Function.h"

struct lua_State;

namespace lua {

class State {
 public:
  // Opens the state. Throws engine::InvalidOperationError when the runtime is not LuaJIT's
  // GC64 build (the bytecode we ship and the memory limits assume it).
  State();
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // The main thread; null once disposed.
  lua_State* L() const { return core_->L; }
  bool IsDisposed() const { return core_->L == nullptr; }
  // Closes the state (idempotent). Finalizers of script-held C++ values run now.
  void Dispose();
  const std::shared_ptr<detail::Core>& Core() const { return core_; }

  // Installs the script-side runtime that the looper drives: the per-frame events
  // Engine.UpdateEvent / LateUpdateEvent / FixedUpdateEvent and the timers Engine.Timer and
  // Engine.FrameTimer. Idempotent.
  void Start();
  bool IsStarted() const { return started_; }

  // ---- module loader ----
  void AddSearchPath(std::string directory);
  void SetBundleMode(bool on);
  bool BundleMode() const;
  // Registers (or replaces) the code of module `name` for bundle mode.
  void AddModule(std::string name, std::string bytes);
  bool HasModule(std::string_view name) const;

  // ---- running code (script errors throw lua::Error) ----
  void DoString(std::string_view code, std::string_view chunkName = "=(string)");
  // Runs a script file found through the loader: "Init.lua" is the module "Init".
  void DoFile(std::string_view fileName);
  // require(name); the module's value is dropped.
  void Require(std::string_view name);

  // Looks up a dotted path from the global table ("_G.Start", "Engine.Time"). A miss, or a
  // value that is not a function, gives an empty handle and, with reportMissing, one warning
  // in the engine log.
  Function GetFunction(std::string_view path, bool reportMissing = true) const;
  // The same for a global the scripts may well leave out: a miss is one debug line.
  Function GetOptionalFunction(std::string_view path) const;
  // Pushes the value at a dotted path (nil when any step is missing); returns its type. A
  // disposed state has no stack to push on: engine::InvalidOperationError.
  int PushPath(std::string_view path) const;

  // ---- garbage collector ----
  void FullGc();
  int MemoryKb() const;
  // One incremental step of about `kb` kilobytes of work; true when a cycle finished.
  bool GcStep(int kb);

  // The per-frame entry of the script-side runtime (empty before Start): called by the looper
  // as entry(kind, deltaTime, unscaledDeltaTime), kind 0 update, 1 late update, 2 fixed update.
  const Function& FrameEntry() const { return frameEntry_; }

 private:
  std::shared_ptr<detail::Core> core_;
  bool started_ = false;
  Function frameEntry_;
};

}  // namespace lua
