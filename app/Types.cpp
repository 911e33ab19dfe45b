/*
 * Registers the engine's UI types first, then those of the widgets, storage, SDK, hot-fix, host
 * and demo code, through each area's own function.
 */
#include "app/Types.h"

#include "app/demo/DemoTypes.h"
#include "engine/ui/UiTypes.h"
#include "host/Main.h"
#include "hotfix/HotFixUIBehavior.h"
#include "sdk/SdkTypes.h"
#include "storage/StorageTypes.h"
#include "widgets/WidgetTypes.h"

namespace keel::app {

void RegisterAllTypes() {
  engine::RegisterUiTypes();
  RegisterWidgetTypes();
  storage::RegisterStorageTypes();
  RegisterSdkTypes();
  RegisterHotFixTypes();
  RegisterHostTypes();
  RegisterDemoTypes();
}

}  // namespace keel::app
