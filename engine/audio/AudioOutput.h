// A game's sound output: the sources that play, the mixer they are mixed in, and the device
// that plays the mix (the null device until a window system hands over its own).
//
// Sources are followed from their Play() on. Once a frame, at the end of the frame (after the
// scripts and the UI had their say), the output reads every followed source and hands the mixer
// one voice per source that still has sound to give; sources that stopped, died, lost their clip
// or ended long enough ago are let go. The source's own clock stays the truth for scripts (a
// clip plays for its length of unscaled time); the mixer plays what the sources describe, on the
// device's clock, which may run a buffer behind. A source that is not looped is kept a little
// past its clip's end (kTail) so that a device's latency never cuts the end of a sound.
//
// Main thread only; the device's thread sees only the mixer.
#pragma once

#include <memory>
#include <vector>

#include "engine/audio/AudioDevice.h"
#include "engine/audio/AudioMixer.h"

namespace engine {

class AudioSource;

class AudioOutput {
 public:
  static constexpr double kTail = 0.5;  // seconds

  // The current game's output, made on first use with the null device.
  static AudioOutput& Current();

  AudioOutput();
  // The device stops before the mixer goes.
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Plays through `device` from now on; null goes back to the null device. The old device stops
  // (and is destroyed) first, so a window module may be unloaded once this returns.
  void UseDevice(std::unique_ptr<AudioDevice> device);
  AudioDevice& Device() { return *device_; }
  AudioMixer& Mixer() { return mixer_; }

  // Follows `source` from this frame on (again, if it was let go).
  void Follow(const std::shared_ptr<AudioSource>& source);
  // How many sources are followed.
  size_t Followed() const { return followed_.size(); }
  // The frame's hand-over to the mixer; the player runs it at the end of every frame once a
  // source has played.
  void Sync();

 private:
  AudioMixer mixer_;
  std::unique_ptr<AudioDevice> device_;
  std::vector<std::weak_ptr<AudioSource>> followed_;
};

}  // namespace engine
