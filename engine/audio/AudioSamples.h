// The decoded sound of a clip: 16-bit samples, interleaved by channel, at the clip's own rate.
//
// Clips keep their sound as 16-bit integers whatever the file held (8-, 24- and 32-bit PCM,
// float, Vorbis): half the memory of floats, and more precision than a game's sound effects
// and music need. The samples never change once decoded, so the mixer on the audio device's
// thread reads them through a shared pointer without any lock.
#pragma once

#include <cstdint>
#include <vector>

namespace engine {

struct AudioSamples {
  int channels = 1;
  int frequency = 1;
  std::vector<int16_t> interleaved;  // Frames() * channels values

  long long Frames() const { return static_cast<long long>(interleaved.size()) / channels; }
};

}  // namespace engine
