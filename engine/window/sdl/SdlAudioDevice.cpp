/*
 * Opens a paused SDL output and feeds it from an engine AudioStream. Open() builds the device,
 * Start() hands it the stream and unpauses it, and from then on SDL's audio thread calls Fill(),
 * which has the stream render straight into SDL's buffer. The stream is borrowed, so it must
 * outlive the device.
 */
#include "engine/window/sdl/SdlAudioDevice.h"

#include <SDL2/SDL.h>

#include <cstring>

namespace keel_window {

SdlAudioDevice::Opened SdlAudioDevice::Open(int rate, int framesPerBuffer) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    return {nullptr, std::string("no audio device: ") + SDL_GetError()};
  }
  std::unique_ptr<SdlAudioDevice> d(new SdlAudioDevice());
  SDL_AudioSpec want{};
  want.freq = rate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = static_cast<Uint16>(framesPerBuffer);
  want.callback = &SdlAudioDevice::Fill;
  // SDL keeps this raw pointer; moving the unique_ptr out leaves the object where it is.
  want.userdata = d.get();
  SDL_AudioSpec have{};
  // Only the rate may differ from the request, so Fill() can count on float stereo.
  d->id_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (d->id_ == 0) {
    std::string error = std::string("no audio device: ") + SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return {nullptr, std::move(error)};
  }
  d->rate_ = have.freq;
  d->framesPerBuffer_ = have.samples;
  return {std::move(d), ""};
}

SdlAudioDevice::~SdlAudioDevice() {
  SDL_CloseAudioDevice(id_);  // waits for the audio thread to end
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlAudioDevice::Start(engine::AudioStream& stream) {
  SDL_LockAudioDevice(id_);
  stream_ = &stream;
  SDL_UnlockAudioDevice(id_);
  SDL_PauseAudioDevice(id_, 0);
}

void SdlAudioDevice::Fill(void* self, uint8_t* bytes, int length) {
  auto* d = static_cast<SdlAudioDevice*>(self);
  // A stereo float frame is 8 bytes: 8192 bytes make 1024 frames.
  const int frames = length / static_cast<int>(2 * sizeof(float));
  if (!d->stream_) {
    std::memset(bytes, 0, static_cast<size_t>(length));
    return;
  }
  d->stream_->Render(reinterpret_cast<float*>(bytes), frames);
}

}  // namespace keel_window
