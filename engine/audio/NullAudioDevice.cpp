#include "engine/audio/NullAudioDevice.h"

#include <cmath>
#include <cstdint>

namespace engine {

void NullAudioDevice::SetTime(double unscaledTime) {
  done_ = std::llround(unscaledTime * kRate);
}

void NullAudioDevice::Frame(double unscaledTime) {
  const int64_t now = std::llround(unscaledTime * kRate);
  // Also with no time gone: the stream takes up what was handed over.
  if (stream_) stream_->Skip(now > done_ ? now - done_ : 0);
  done_ = now;
}

}  // namespace engine
