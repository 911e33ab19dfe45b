// Audio clips: a sound's length and, when it came from a file, its decoded samples.
//
// Decode() reads a WAV (RIFF, PCM or float data) or Ogg Vorbis file whole into 16-bit samples:
// the asset worker decodes for asynchronous loads, so playing never waits for a decoder, and
// the mixer reads the samples on the audio device's thread without a lock (they never change).
// A clip made from a length alone (no samples) plays as silence of that length.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/audio/AudioSamples.h"
#include "engine/core/Object.h"

namespace engine {

class AudioClip : public Object {
  KEEL_OBJECT(AudioClip, Object)

 public:
  // `samples` per channel, without sound. Negative counts, channels below 1 or a frequency
  // below 1 are an ArgumentOutOfRangeError.
  AudioClip(std::string name, long long samples, int channels, int frequency);
  // A clip of decoded sound; null data is an ArgumentNullError.
  AudioClip(std::string name, std::shared_ptr<const AudioSamples> data);

  // Any thread. Null, with a logged error naming `name` and the reason, when the bytes are
  // neither format or are damaged.
  static std::shared_ptr<AudioClip> Decode(const std::string& name, std::string_view bytes);
  // The same on any thread: nothing is logged, and `failure` gets the line Decode would log.
  static std::shared_ptr<AudioClip> Decode(const std::string& name, std::string_view bytes,
                                           std::string& failure);

  // Seconds: Samples() / Frequency().
  float Length() const;
  long long Samples() const { return samples_; }
  int Channels() const { return channels_; }
  int Frequency() const { return frequency_; }
  // The decoded sound; null for a clip made without one, and once the clip is destroyed.
  const std::shared_ptr<const AudioSamples>& Data() const { return data_; }

 protected:
  void OnKilled() override { data_.reset(); }

 private:
  long long samples_;
  int channels_;
  int frequency_;
  std::shared_ptr<const AudioSamples> data_;
};

}  // namespace engine
