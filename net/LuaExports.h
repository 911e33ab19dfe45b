// The networking classes the scripts use: GameSession, CS2LuaProtocol, GameSessionState and
// PB.Protocol.
#pragma once

namespace lua {
class State;
}

namespace Net {

void RegisterNetExports(lua::State& state);

}  // namespace Net
