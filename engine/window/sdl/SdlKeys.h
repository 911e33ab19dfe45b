// The window system's key codes as the engine's (engine::KeyCode values); 0 for keys the
// engine has no code for.
#pragma once

#include <SDL.h>

#include <cstdint>

namespace keel_window {

int64_t EngineKeyCode(SDL_Keycode key);

}  // namespace keel_window
