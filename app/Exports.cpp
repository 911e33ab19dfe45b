#include "app/Exports.h"

#include "lua/State.h"

namespace keel::app {

void RegisterAllExports(lua::State& state) {
  // No subsystem exports classes to the scripts yet; each one that does adds its
  // Register<Subsystem>Exports(state) call here, lower layers first.
  (void)state;
}

}  // namespace keel::app
