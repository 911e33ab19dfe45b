// The storage subsystem as the scripts see it: SaveChat, ILog and CaptureScreenshotMgr.
#pragma once

namespace lua {
class State;
}

namespace storage {

// Needs the engine exports first (LoadTxt takes an Engine.Component).
void RegisterStorageExports(lua::State& state);

}  // namespace storage
