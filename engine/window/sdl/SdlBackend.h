// The window module's one backend: an SDL window drawn through its window surface, SDL's
// events, and an SDL audio device (SdlAudioDevice.h) for the game's mixer.
//
// The window surface (the window system's shared-memory image, no GPU context) is used rather
// than a renderer: the engine already scales and converts the frame into the surface's own
// pixel format in one pass, so presenting is that pass plus one transfer of the changed rows,
// the same on a desktop, on a virtual X server and over a remote display, and what a test reads
// back from the window is exactly what was written.
#pragma once

#include <SDL.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "engine/window/WindowBackend.h"

namespace keel_window {

class SdlBackend final : public engine::WindowBackend {
 public:
  SdlBackend();
  ~SdlBackend() override;
  SdlBackend(const SdlBackend&) = delete;
  SdlBackend& operator=(const SdlBackend&) = delete;

  std::string Open(const engine::WindowOpenSpec& spec) override;
  void Poll(std::vector<engine::WindowEvent>& out) override;
  engine::WindowSurface BeginFrame() override;
  void Show(const std::vector<engine::RowSpan>& spans) override;

  std::unique_ptr<engine::AudioDevice> OpenAudioDevice(std::string& error) override;

 private:
  void Translate(const SDL_Event& e, std::vector<engine::WindowEvent>& out);

  SDL_Window* window_ = nullptr;
  // Where the engine draws when the surface's format is not one it writes directly.
  SDL_Surface* surface_ = nullptr;
  std::vector<uint8_t> shadow_;
  int shadowPitch_ = 0;
};

}  // namespace keel_window
