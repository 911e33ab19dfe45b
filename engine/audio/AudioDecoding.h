// Decoding of sound files into samples: RIFF/WAVE (PCM of 8, 16, 24 or 32 bits, 32- or 64-bit
// float) and Ogg Vorbis (through stb_vorbis from the system's libstb).
//
// Decoding is pure and touches no game state, so the asset worker runs it off the main thread
// for asynchronous loads; a synchronous load decodes on the spot. A damaged or unsupported file
// is an ordinary outcome here (content comes from outside), so the result carries the reason
// instead of throwing.
//
// What counts as damaged: a chunk or page that contradicts itself, a checksum that does not
// match, Vorbis headers stb_vorbis refuses, or Vorbis audio that stops decoding before the
// stream's last complete page. A file cut short is not damaged: a WAV data size that runs past
// the end (writers that never patched it) counts the whole sample frames present, and an Ogg
// stream cut inside its last page yields what its complete pages hold.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/audio/AudioSamples.h"

namespace engine {

struct DecodedAudio {
  std::shared_ptr<const AudioSamples> samples;  // null when `error` says why
  std::string error;
};

// Any thread.
DecodedAudio DecodeAudio(std::string_view bytes);

}  // namespace engine
