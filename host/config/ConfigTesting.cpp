#include "host/config/ConfigTesting.h"

#include "host/config/detail/Reset.h"

void ResetConfigForTesting() {
  // Dependents first, so nothing is left derived from a dropped value.
  config::detail::ResetHotFixManagerPaths();
  config::detail::ResetGlobalDefine();
  config::detail::ResetMainStatics();
  config::detail::ResetTables();
}
