// The per-frame looper: the component on the script root that drives a Lua state's per-frame
// work. Each Update it runs the script-side update listeners and timers, then one bounded
// incremental step of the garbage collector (setting lua.gc_step_kb), so that collection
// work is spread over frames instead of landing as one long pause; LateUpdate and FixedUpdate
// run their listeners.
//
// The looper holds the state's Core, not the State: once the state is disposed the looper does
// nothing, whatever happens to the State object afterwards.
#pragma once

#include <memory>

#include "engine/scene/Component.h"
#include "lua/Function.h"

namespace lua {

class State;

class Looper : public engine::Component {
  KEEL_OBJECT(Looper, engine::Component)

 public:
  // "Give it this state"; null detaches it.
  void SetState(State* state);
  bool HasState() const { return core_ && core_->Alive(); }

  void Update() override;
  void LateUpdate() override;
  void FixedUpdate() override;

  // Collector steps taken so far (tests and diagnostics).
  int GcSteps() const { return gcSteps_; }

 private:
  void Run(int kind, double dt, double unscaledDt);

  std::shared_ptr<detail::Core> core_;
  Function entry_;
  int gcSteps_ = 0;
};

// Registers the script layer's settings (lua.gc_step_kb).
void DefineLuaSettings();

}  // namespace lua
