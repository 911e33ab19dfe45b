/*
 * Enters the subsystem's three component classes in engine::TypeRegistry, each under a string name
 * and with pointers to its published fields.
 */
#include "storage/StorageTypes.h"

#include "engine/scene/Fields.h"
#include "engine/scene/TypeRegistry.h"
#include "storage/Console4Build.h"
#include "storage/LogManager.h"
#include "storage/ShowFPS.h"

namespace storage {

void RegisterStorageTypes() {
  // Scenes and prefabs refer to these strings, not to the C++ identifiers, so a member can be
  // renamed while its string stays.
  engine::TypeRegistry::Register<LogManager>("LogManager")
      .Field("debugLevel", &LogManager::debugLevel);
  engine::TypeRegistry::Register<Console4Build>("Console4Build")
      .Field("isLimitedCount", &Console4Build::isLimitedCount)
      .Field("numMaxCount", &Console4Build::numMaxCount)
      .Field("switchKeyCode", &Console4Build::switchKeyCode)
      .Field("isEnabledByShakeDevice", &Console4Build::isEnabledByShakeDevice)
      .Field("shakeMagnitude", &Console4Build::shakeMagnitude);
  engine::TypeRegistry::Register<ShowFPS>("ShowFPS").Field("_updateInterval",
                                                           &ShowFPS::_updateInterval);
}

}  // namespace storage
