// Audio clips: what the audio stand-ins need of a sound, its length. Only the header of a WAV
// or Ogg Vorbis file is read for that (frequency, channels, sample count); no samples are
// decoded or kept.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/core/Object.h"

namespace engine {

class AudioClip : public Object {
  KEEL_OBJECT(AudioClip, Object)

 public:
  // `samples` per channel. Negative counts, channels below 1 or a frequency below 1 are an
  // ArgumentOutOfRangeError.
  AudioClip(std::string name, long long samples, int channels, int frequency);

  // Reads a WAV (RIFF, PCM or float data) or Ogg Vorbis file. Null, with a logged error naming
  // `name`, when the bytes are neither or their header is damaged.
  static std::shared_ptr<AudioClip> Decode(const std::string& name, std::string_view bytes);
  // The same on any thread: nothing is logged, and `failure` gets the line Decode would log.
  static std::shared_ptr<AudioClip> Decode(const std::string& name, std::string_view bytes,
                                           std::string& failure);

  // Seconds: Samples() / Frequency().
  float Length() const;
  long long Samples() const { return samples_; }
  int Channels() const { return channels_; }
  int Frequency() const { return frequency_; }

 private:
  long long samples_;
  int channels_;
  int frequency_;
};

}  // namespace engine
