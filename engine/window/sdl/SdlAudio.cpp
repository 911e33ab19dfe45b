// The audio device: SDL's, opened for 32-bit float samples (SDL converts to whatever the
// device takes), pulling from the engine's fill function on SDL's audio thread.
#include "engine/window/sdl/SdlBackend.h"

namespace keel_window {

void SdlBackend::AudioCallback(void* self, Uint8* stream, int len) {
  auto* b = static_cast<SdlBackend*>(self);
  const int frameBytes = static_cast<int>(sizeof(float)) * b->audioChannels_;
  if (!b->fill_ || frameBytes <= 0) {
    SDL_memset(stream, 0, static_cast<size_t>(len));
    return;
  }
  b->fill_(b->fillUser_, reinterpret_cast<float*>(stream), len / frameBytes);
}

std::string SdlBackend::OpenAudio(const engine::AudioSpec& wanted, engine::AudioFill fill,
                                  void* user, engine::AudioSpec* obtained) {
  if (audio_ != 0) return "the audio device is open already";
  if (!fill) return "no fill function";
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    return std::string("cannot open the audio device: ") + SDL_GetError();
  }
  SDL_AudioSpec want{};
  want.freq = wanted.rate;
  want.format = AUDIO_F32SYS;
  want.channels = static_cast<Uint8>(wanted.channels);
  want.samples = static_cast<Uint16>(wanted.framesPerBuffer);
  want.callback = &SdlBackend::AudioCallback;
  want.userdata = this;
  SDL_AudioSpec have{};
  fill_ = fill;
  fillUser_ = user;
  audioChannels_ = wanted.channels;
  // No changes allowed: SDL converts rate, format and channels for the device, so the fill
  // function always gets what it asked for.
  audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (audio_ == 0) {
    const std::string reason = std::string("cannot open the audio device: ") + SDL_GetError();
    fill_ = nullptr;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return reason;
  }
  if (obtained) {
    obtained->rate = have.freq;
    obtained->channels = have.channels;
    obtained->framesPerBuffer = have.samples;
  }
  SDL_PauseAudioDevice(audio_, 0);
  return {};
}

void SdlBackend::CloseAudio() {
  if (audio_ == 0) return;
  SDL_CloseAudioDevice(audio_);
  audio_ = 0;
  fill_ = nullptr;
  fillUser_ = nullptr;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace keel_window
