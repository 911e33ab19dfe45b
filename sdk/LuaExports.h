// The platform SDK bridges as scripts see them: TapDBMgr, Xiao7Controller and IAPManager.
#pragma once

namespace lua {
class State;
}

// Needs the engine exports (Engine.Component) registered first.
void RegisterSdkExports(lua::State& state);
