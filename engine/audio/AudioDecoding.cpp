/*
 * Picks a decoder by the container's leading signature alone and leaves all further checks to it;
 * bytes matching neither signature give null samples and a reason.
 */
#include "engine/audio/AudioDecoding.h"

#include <cstring>

#include "engine/audio/detail/Decoders.h"

namespace engine {

DecodedAudio DecodeAudio(std::string_view bytes) {
  if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
      std::memcmp(bytes.data() + 8, "WAVE", 4) == 0) {
    return audio_detail::DecodeWav(bytes);
  }
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "OggS", 4) == 0) {
    return audio_detail::DecodeOggVorbis(bytes);
  }
  return {nullptr, "not a WAV or Ogg Vorbis file"};
}

}  // namespace engine
