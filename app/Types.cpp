#include "app/Types.h"

#include "app/demo/DemoTypes.h"
#include "sdk/SdkTypes.h"

namespace keel::app {

void RegisterAllTypes() {
  RegisterSdkTypes();
  RegisterDemoTypes();
}

}  // namespace keel::app
