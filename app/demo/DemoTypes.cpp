/*
 * Binds the demo components' type names to their classes and lists the fields that can be set from
 * outside; run-time state such as the tick count and the listener id stays unregistered.
 */
#include "app/demo/DemoTypes.h"

#include "app/demo/DemoScreenWatcher.h"
#include "app/demo/DemoTicker.h"
#include "engine/scene/Fields.h"
#include "engine/scene/TypeRegistry.h"

namespace keel::app {

void RegisterDemoTypes() {
  engine::TypeRegistry::Register<DemoTicker>("DemoTicker")
      .Field("period", &DemoTicker::period)
      .Field("targetFrameRate", &DemoTicker::targetFrameRate);
  engine::TypeRegistry::Register<DemoQuitter>("DemoQuitter")
      .Field("after", &DemoQuitter::after)
      .Field("exitCode", &DemoQuitter::exitCode);
  engine::TypeRegistry::Register<DemoScreenWatcher>("DemoScreenWatcher");
}

}  // namespace keel::app
