#include "app/Types.h"

#include "app/demo/DemoTypes.h"

namespace keel::app {

void RegisterAllTypes() {
  RegisterDemoTypes();
}

}  // namespace keel::app
