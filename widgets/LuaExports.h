// The widgets' faces for the scripts (and the engine classes their members hand out).
#pragma once

namespace lua {
class State;
}

void RegisterWidgetsExports(lua::State& state);
