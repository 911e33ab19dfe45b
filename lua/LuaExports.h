// The engine's classes as scripts see them, in the Engine table.
#pragma once

namespace lua {

class State;

// Engine.Object, Component, SceneObject, Transform, UiTransform, Vector2, Vector3, Color,
// Rect, Time, Log, Scene with Engine.LoadSceneMode, AsyncOperation and WebRequest. Register
// before any subsystem whose classes extend these.
void RegisterEngineExports(State& state);

}  // namespace lua
