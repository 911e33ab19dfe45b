// SDL's audio device as the engine's AudioDevice: the window module opens it for windowed runs,
// and the game's AudioOutput mixes into it from then on.
//
// The device asks for 32-bit float stereo, which the mixer writes directly, and lets SDL pick
// the rate (the mixer resamples to it; SDL converting a second time would only cost). SDL calls
// the fill on its own audio thread with its device lock held; the stream is set under that
// same lock before the device is unpaused, and closing the device joins the thread, so the
// mixer is never touched after the device is gone. Nothing on that thread reaches game state:
// only the mixer, which is made for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/audio/AudioDevice.h"

namespace keel_window {

class SdlAudioDevice final : public engine::AudioDevice {
 public:
  struct Opened {
    std::unique_ptr<SdlAudioDevice> device;  // null when `error` says why
    std::string error;
  };
  // Opens the default output of SDL's audio driver (SDL_AUDIODRIVER chooses one), paused until
  // Start(). `rate` is the rate asked for; the device may take another.
  static Opened Open(int rate = 48000, int framesPerBuffer = 1024);

  ~SdlAudioDevice() override;
  SdlAudioDevice(const SdlAudioDevice&) = delete;
  SdlAudioDevice& operator=(const SdlAudioDevice&) = delete;

  int Rate() const override { return rate_; }
  int FramesPerBuffer() const { return framesPerBuffer_; }
  void Start(engine::AudioStream& stream) override;

 private:
  SdlAudioDevice() = default;
  static void Fill(void* self, uint8_t* bytes, int length);

  uint32_t id_ = 0;  // SDL_AudioDeviceID
  int rate_ = 0;
  int framesPerBuffer_ = 0;
  engine::AudioStream* stream_ = nullptr;  // under SDL's device lock
};

}  // namespace keel_window
