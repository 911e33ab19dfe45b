// An audio device that plays when the test says so: Pull() renders the next frames of the
// game's mix on the test's own thread, so a test reads exactly what a sound card would have
// been given, frame by frame, with no audio thread and no timing to wait for.
#pragma once

#include <vector>

#include "engine/audio/AudioDevice.h"

namespace keel::testing {

class PulledAudioDevice final : public engine::AudioDevice {
 public:
  explicit PulledAudioDevice(int rate = 48000) : rate_(rate) {}
  int Rate() const override { return rate_; }
  void Start(engine::AudioStream& stream) override { stream_ = &stream; }

  // `frames` stereo frames (left, right, ...).
  std::vector<float> Pull(int frames) {
    std::vector<float> out(2 * static_cast<size_t>(frames));
    stream_->Render(out.data(), frames);
    return out;
  }
  // The left side only, in 16-bit units (what a clip's samples are written in).
  std::vector<float> PullLeft(int frames) {
    std::vector<float> out;
    const std::vector<float> stereo = Pull(frames);
    for (size_t i = 0; i < stereo.size(); i += 2) out.push_back(stereo[i] * 32768.0f);
    return out;
  }

 private:
  int rate_;
  engine::AudioStream* stream_ = nullptr;
};

}  // namespace keel::testing
