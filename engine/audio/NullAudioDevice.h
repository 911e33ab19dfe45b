// The device of runs without a sound card (headless runs, servers, tests): it plays nothing and
// moves the mixer on by the frame clock's unscaled time, so a voice ends after its clip's
// length exactly as its source says it does, and a window's device that takes over later finds
// every position where the time put it.
#pragma once

#include <cstdint>

#include "engine/audio/AudioDevice.h"

namespace engine {

class NullAudioDevice final : public AudioDevice {
 public:
  static constexpr int kRate = 48000;

  int Rate() const override { return kRate; }
  void Start(AudioStream& stream) override { stream_ = &stream; }
  void SetTime(double unscaledTime) override;
  // Skips the frames between the time counted so far and `unscaledTime` (with the voices as
  // they were before the frame's hand-over, which the mixer takes up after them).
  void Frame(double unscaledTime) override;

 private:
  AudioStream* stream_ = nullptr;
  int64_t done_ = 0;  // frames of unscaled time accounted for
};

}  // namespace engine
