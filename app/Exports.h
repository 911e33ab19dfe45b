// The composition root of the script exports: the one place that lists every subsystem's
// Register<Subsystem>Exports(lua::State&), in the order the scripts may rely on (lower
// layers first). The script start-up calls it on each new Lua state.
#pragma once

namespace lua {
class State;
}

namespace keel::app {

// Fills lua::ExportRegistry with every subsystem's function (idempotent); the script start-up
// then runs them on each new state.
void ListAllExports();

void RegisterAllExports(lua::State& state);

}  // namespace keel::app
