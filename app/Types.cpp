#include "app/Types.h"

#include "app/demo/DemoTypes.h"
#include "engine/ui/UiTypes.h"
#include "sdk/SdkTypes.h"
#include "storage/StorageTypes.h"
#include "widgets/WidgetTypes.h"

namespace keel::app {

void RegisterAllTypes() {
  engine::RegisterUiTypes();
  RegisterWidgetTypes();
  storage::RegisterStorageTypes();
  RegisterSdkTypes();
  RegisterDemoTypes();
}

}  // namespace keel::app
