// The decoders behind DecodeAudio, one per container, and the little-endian readers they share.
// Not for use outside engine/audio.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/audio/AudioDecoding.h"

namespace engine::audio_detail {

// No clip of a mobile game comes near this (about 23 minutes of 48 kHz stereo); a file that
// decodes to more is hostile or broken, and would take the memory of the whole game.
constexpr long long kMaxDecodedValues = 1ll << 27;

inline uint16_t U16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t U32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t U64(const unsigned char* p) {
  return static_cast<uint64_t>(U32(p)) | (static_cast<uint64_t>(U32(p + 4)) << 32);
}

// `bytes` starts with "RIFF" .... "WAVE".
DecodedAudio DecodeWav(std::string_view bytes);
// `bytes` starts with "OggS".
DecodedAudio DecodeOggVorbis(std::string_view bytes);

}  // namespace engine::audio_detail
