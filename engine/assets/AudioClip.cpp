/*
 * Builds clips either from bare numbers or from decoded samples, whose frame count, channels and
 * frequency then become the clip's own. Both Decode forms share one path: the quiet one fills in
 * the failure text, and the other logs it.
 */
#include "engine/assets/AudioClip.h"

#include "engine/audio/AudioDecoding.h"
#include "engine/core/Errors.h"
#include "engine/core/Log.h"

namespace engine {

AudioClip::AudioClip(std::string name, long long samples, int channels, int frequency)
    : Object(std::move(name)), samples_(samples), channels_(channels), frequency_(frequency) {
  if (samples < 0 || channels < 1 || frequency < 1) {
    throw ArgumentOutOfRangeError(
        "Audio clip needs samples >= 0, channels >= 1 and frequency >= 1.");
  }
}

// Null data passes 0, 1 and 1 to the other constructor. Those values satisfy its range check, so
// the caller gets the null error from the body instead of a misleading range error.
AudioClip::AudioClip(std::string name, std::shared_ptr<const AudioSamples> data)
    : AudioClip(std::move(name), data ? data->Frames() : 0, data ? data->channels : 1,
                data ? data->frequency : 1) {
  if (!data) throw ArgumentNullError("Audio clip needs its samples.");
  data_ = std::move(data);
}

std::shared_ptr<AudioClip> AudioClip::Decode(const std::string& name, std::string_view bytes) {
  std::string failure;
  auto clip = Decode(name, bytes, failure);
  if (!clip) Log::Error(failure);
  return clip;
}

std::shared_ptr<AudioClip> AudioClip::Decode(const std::string& name, std::string_view bytes,
                                             std::string& failure) {
  DecodedAudio decoded = DecodeAudio(bytes);
  if (!decoded.samples) {
    failure = "Audio clip '" + name + "' cannot be read: " + decoded.error;
    return nullptr;
  }
  return std::make_shared<AudioClip>(name, std::move(decoded.samples));
}

float AudioClip::Length() const {
  // Divides in double, since a float can't hold every sample count above 16,777,216. For example,
  // 66150 samples at 44100 Hz give 1.5 seconds.
  return static_cast<float>(static_cast<double>(samples_) / frequency_);
}

}  // namespace engine
