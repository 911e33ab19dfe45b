// Asset types by their engine type name, as scripts and tools name them ("Texture2D",
// "Material", "AssetBundle", "Object", ...).
#pragma once

#include <string>

#include "engine/core/Object.h"

namespace ResourceManagement {

// Null for a name that is no asset type.
engine::TypeId AssetTypeByName(const std::string& name);

}  // namespace ResourceManagement
