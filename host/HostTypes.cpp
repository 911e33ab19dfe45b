/*
 * Registers the host's two components by type name and binds each field name to the C++ member
 * that holds its value.
 */
#include "engine/scene/Fields.h"
#include "engine/scene/TypeRegistry.h"
#include "host/AccountSwitchManager.h"
#include "host/Main.h"
#include "hotfix/SwitchAccUIBehavior.h"

void RegisterHostTypes() {
  engine::TypeRegistry::Register<Main>("Main")
      .Field("_keyPath", &Main::_keyPath)
      .Field("_dstDataPath", &Main::_dstDataPath);
  engine::TypeRegistry::Register<AccountSwitchManager>("AccountSwitchManager")
      .Field("ui", &AccountSwitchManager::ui);
}
