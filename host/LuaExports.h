// The host's classes as the scripts see them: Provider, Main (as the frame-task runner the
// provider hands out) and AccountSwitchManager.
#pragma once

namespace lua {
class State;
}

void RegisterHostExports(lua::State& state);
