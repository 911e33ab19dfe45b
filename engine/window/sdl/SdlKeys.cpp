#include "engine/window/sdl/SdlKeys.h"

#include "engine/input/Input.h"

namespace keel_window {

int64_t EngineKeyCode(SDL_Keycode key) {
  using engine::KeyCode;
  auto code = [](KeyCode k) { return static_cast<int64_t>(k); };
  if (key >= SDLK_a && key <= SDLK_z) return code(KeyCode::A) + (key - SDLK_a);
  if (key >= SDLK_0 && key <= SDLK_9) return code(KeyCode::Alpha0) + (key - SDLK_0);
  if (key >= SDLK_F1 && key <= SDLK_F12) return code(KeyCode::F1) + (key - SDLK_F1);
  switch (key) {
    case SDLK_BACKSPACE:
      return code(KeyCode::Backspace);
    case SDLK_TAB:
      return code(KeyCode::Tab);
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return code(KeyCode::Return);
    // The phone's Back key is the engine's Escape: a desktop Escape, and a Back key where a
    // keyboard or remote has one, both go back.
    case SDLK_ESCAPE:
    case SDLK_AC_BACK:
      return code(KeyCode::Escape);
    case SDLK_SPACE:
      return code(KeyCode::Space);
    case SDLK_DELETE:
      return code(KeyCode::Delete);
    case SDLK_UP:
      return code(KeyCode::UpArrow);
    case SDLK_DOWN:
      return code(KeyCode::DownArrow);
    case SDLK_RIGHT:
      return code(KeyCode::RightArrow);
    case SDLK_LEFT:
      return code(KeyCode::LeftArrow);
    case SDLK_MENU:
    case SDLK_APPLICATION:
      return code(KeyCode::Menu);
    default:
      return 0;
  }
}

}  // namespace keel_window
