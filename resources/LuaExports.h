// The scripts' face of resource management: ResourceManagement.ResourceManager with its typed
// loads, ResourceManagement.LoadedResource / NullLoadedResource, SG.ResourceManager and
// SG.PoolInflationType, plus the engine asset classes these hand out (Engine.Texture2D,
// Engine.Sprite, ...). Types are named by their engine type name ("Texture2D", "Material",
// "AssetBundle", "Object") wherever a script passes or reads one.
#pragma once

namespace lua {
class State;
}

// Registers every class above in `state`. The engine classes (lua::RegisterEngineExports:
// Engine.Object, Engine.SceneObject, Engine.Transform, ...) must be registered first.
void RegisterResourcesExports(lua::State& state);

// Only the engine asset classes, for states that use assets without the resource manager.
// Part of the above.
void RegisterAssetExports(lua::State& state);
