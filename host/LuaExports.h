// The host's classes as the scripts see them: Provider, Main (as the frame-task runner the
// provider hands out), AccountSwitchManager, and Application.Quit([code]) for scripts that end
// the run.
#pragma once

namespace lua {
class State;
}

void RegisterHostExports(lua::State& state);
