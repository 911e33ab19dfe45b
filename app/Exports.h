// The composition root of the script exports: the one place that lists every subsystem's
// Register<Subsystem>Exports(lua::State&), in the order the scripts may rely on (lower
// layers first). The script start-up calls it on each new Lua state.
#pragma once

namespace lua {
class State;
}

namespace keel::app {

void RegisterAllExports(lua::State& state);

}  // namespace keel::app
