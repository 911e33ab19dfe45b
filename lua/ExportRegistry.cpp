/*
 * Keeps the list of export functions and replays it, in insertion order, on a Lua state.
 */
#include "lua/ExportRegistry.h"

#include <exception>

#include "engine/core/Errors.h"
#include "engine/core/GameContext.h"

namespace lua {

ExportRegistry& ExportRegistry::Instance() {
  return engine::GameSlot<ExportRegistry>();
}

void ExportRegistry::Add(std::string name, RegisterFn fn) {
  for (const auto& e : entries_) {
    // Duplicates are told apart by function pointer, so one function added under two names keeps
    // the first name.
    if (e.fn == fn) return;
  }
  entries_.push_back({std::move(name), fn});
}

void ExportRegistry::RegisterAll(State& state) const {
  for (const auto& e : entries_) {
    try {
      e.fn(state);
    } catch (const std::exception& ex) {
      // Rethrowing ends the loop, so later entries do not run.
      throw engine::InvalidOperationError("registering the " + e.name +
                                          " exports failed: " + ex.what());
    }
  }
}

std::vector<std::string> ExportRegistry::Names() const {
  std::vector<std::string> out;
  for (const auto& e : entries_) out.push_back(e.name);
  return out;
}

}  // namespace lua
