// The storage subsystem's scene components, by name, for scenes and prefabs.
#pragma once

namespace storage {

// LogManager, Console4Build and ShowFPS with their serialisable fields.
void RegisterStorageTypes();

}  // namespace storage
