// Every component type that scenes and prefabs may name, registered before the first scene
// loads.
#pragma once

namespace keel::app {

void RegisterAllTypes();

}  // namespace keel::app
