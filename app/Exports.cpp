#include "app/Exports.h"

#include "lua/ExportRegistry.h"
#include "lua/LuaExports.h"
#include "lua/State.h"
#include "sdk/LuaExports.h"
#include "storage/LuaExports.h"
#include "widgets/LuaExports.h"

namespace keel::app {

void ListAllExports() {
  auto& registry = lua::ExportRegistry::Instance();
  // Lower layers first: a subsystem's classes may extend the engine's.
  registry.Add("engine", &lua::RegisterEngineExports);
  registry.Add("storage", &storage::RegisterStorageExports);
  registry.Add("widgets", &RegisterWidgetsExports);
  registry.Add("sdk", &RegisterSdkExports);
}

void RegisterAllExports(lua::State& state) {
  ListAllExports();
  lua::ExportRegistry::Instance().RegisterAll(state);
}

}  // namespace keel::app
