/*
 * Passes each engine frame phase, with its times, to the script frame function and then paces
 * garbage collection.
 */
#include "lua/Looper.h"

#include <lua.hpp>

#include "engine/core/Settings.h"
#include "engine/player/Time.h"
#include "lua/State.h"

namespace lua {
namespace {

const engine::Setting& GcStepSetting() {
  static const engine::Setting& s = engine::Settings::Define(
      "lua.gc_step_kb", "64",
      "kilobytes of incremental garbage collection the looper does per frame (0: none)");
  return s;
}

}  // namespace

void DefineLuaSettings() {
  GcStepSetting();
}

void Looper::SetState(State* state) {
  // Null or a disposed state detaches the looper, and later phases do nothing.
  if (!state || state->IsDisposed()) {
    core_.reset();
    entry_.Reset();
    return;
  }
  core_ = state->Core();
  entry_ = state->FrameEntry();
}

// The kind must match the numbers the Lua frame function tests: 0, 1, 2.
void Looper::Run(int kind, double dt, double unscaledDt) {
  if (!HasState() || entry_.IsEmpty()) return;
  entry_.Call(kind, dt, unscaledDt);
}

void Looper::Update() {
  Run(0, engine::Time::deltaTime(), engine::Time::unscaledDeltaTime());
  // The scripts just run may have disposed the state, so check again before using core_->L.
  if (!HasState()) return;
  const auto kb = static_cast<int>(GcStepSetting().Int());
  if (kb > 0) {
    lua_gc(core_->L, LUA_GCSTEP, kb);
    ++gcSteps_;
  }
}

void Looper::LateUpdate() {
  Run(1, engine::Time::deltaTime(), engine::Time::unscaledDeltaTime());
}

void Looper::FixedUpdate() {
  Run(2, engine::Time::fixedDeltaTime(), engine::Time::fixedDeltaTime());
}

}  // namespace lua
