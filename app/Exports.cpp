/*
 * Builds the ordered list of the subsystems' registration functions in one shared registry and
 * runs it on a Lua state.
 */
#include "app/Exports.h"

#include "host/LuaExports.h"
#include "lua/ExportRegistry.h"
#include "lua/LuaExports.h"
#include "lua/State.h"
#include "net/LuaExports.h"
#include "resources/LuaExports.h"
#include "sdk/LuaExports.h"
#include "storage/LuaExports.h"
#include "widgets/LuaExports.h"

namespace keel::app {

void ListAllExports() {
  auto& registry = lua::ExportRegistry::Instance();
  // Lower layers first: a subsystem's classes may extend the engine's.
  registry.Add("engine", &lua::RegisterEngineExports);
  registry.Add("resources", &RegisterResourcesExports);
  registry.Add("net", &Net::RegisterNetExports);
  registry.Add("storage", &storage::RegisterStorageExports);
  registry.Add("widgets", &RegisterWidgetsExports);
  registry.Add("sdk", &RegisterSdkExports);
  registry.Add("host", &RegisterHostExports);
}

// Lists again on each call, so no caller has to run ListAllExports first; this relies on a
// repeated Add under the same name doing no harm.
void RegisterAllExports(lua::State& state) {
  ListAllExports();
  lua::ExportRegistry::Instance().RegisterAll(state);
}

}  // namespace keel::app
