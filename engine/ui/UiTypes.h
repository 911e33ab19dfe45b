// Registers the engine's UI, camera, renderer, animation and audio components with the type
// registry, so that scenes and prefabs can carry them. Called once by the composition root
// (and by tests that load documents with them).
#pragma once

namespace engine {

void RegisterUiTypes();

}  // namespace engine
