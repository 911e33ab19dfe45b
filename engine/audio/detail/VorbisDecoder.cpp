#include <array>
#include <climits>
#include <cstring>
#include <string>

#include "engine/audio/detail/Decoders.h"

// The implementation is compiled into the system's libstb, which keel_engine links.
#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

namespace engine::audio_detail {
namespace {

DecodedAudio OggFail(std::string why) {
  return {nullptr, std::move(why)};
}

// Ogg's page checksum: CRC-32 with the polynomial 0x04C11DB7, not reflected, starting at 0,
// computed with the page's own checksum field taken as zero.
uint32_t OggCrc(const unsigned char* p, size_t n) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char byte = (i >= 22 && i < 26) ? 0 : p[i];
    crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xFF];
  }
  return crc;
}

struct Stream {
  long long lastGranule = -1;  // of the first logical stream's last complete page
  size_t complete = 0;         // bytes of whole pages from the start
};

// Walks the pages by their own lengths and checks each whole page's checksum, so that a bit
// flipped anywhere is found here instead of as noise in the decoded sound. Bytes after the
// last whole page are a cut (a download that ended early), not damage.
bool WalkPages(const unsigned char* b, size_t n, Stream& s, std::string& error) {
  size_t pos = 0;
  bool first = true;
  uint32_t serial = 0;
  while (pos + 27 <= n) {
    const unsigned char* page = b + pos;
    if (std::memcmp(page, "OggS", 4) != 0) {
      error = "damaged Ogg page at byte " + std::to_string(pos);
      return false;
    }
    if (page[4] != 0) {
      error = "unknown Ogg page version";
      return false;
    }
    const size_t segments = page[26];
    if (pos + 27 + segments > n) break;
    size_t bodySize = 0;
    for (size_t i = 0; i < segments; ++i) bodySize += page[27 + i];
    const size_t end = pos + 27 + segments + bodySize;
    if (end > n) break;
    if (OggCrc(page, end - pos) != U32(page + 22)) {
      error = "damaged Ogg page at byte " + std::to_string(pos) + " (checksum mismatch)";
      return false;
    }
    const uint32_t pageSerial = U32(page + 14);
    const uint64_t granule = U64(page + 6);
    if (first) {
      serial = pageSerial;
      first = false;
    } else if (pageSerial == serial && granule != UINT64_MAX &&
               granule <= static_cast<uint64_t>(LLONG_MAX)) {
      s.lastGranule = static_cast<long long>(granule);
    }
    pos = end;
    s.complete = pos;
  }
  if (first) {
    error = "damaged Ogg page";
    return false;
  }
  return true;
}

const char* VorbisErrorText(int code) {
  switch (code) {
    case VORBIS_outofmem:
      return "out of memory";
    case VORBIS_feature_not_supported:
      return "the stream uses a Vorbis feature that is not supported (floor type 0)";
    case VORBIS_too_many_channels:
      return "too many channels";
    case VORBIS_unexpected_eof:
      return "the Vorbis headers end early";
    case VORBIS_invalid_setup:
      return "damaged Vorbis setup header";
    case VORBIS_invalid_stream:
      return "damaged Vorbis stream";
    case VORBIS_invalid_first_page:
    case VORBIS_bad_packet_type:
      return "Ogg stream is not Vorbis audio";
    case VORBIS_ogg_skeleton_not_supported:
      return "Ogg skeleton streams are not supported";
    default:
      return "damaged Ogg Vorbis stream";
  }
}

}  // namespace

DecodedAudio DecodeOggVorbis(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return OggFail("Ogg file too large");
  Stream stream;
  std::string error;
  if (!WalkPages(b, bytes.size(), stream, error)) return OggFail(error);

  int code = 0;
  stb_vorbis* v = stb_vorbis_open_memory(b, static_cast<int>(stream.complete), &code, nullptr);
  if (!v) return OggFail(VorbisErrorText(code));
  const stb_vorbis_info info = stb_vorbis_get_info(v);
  auto out = std::make_shared<AudioSamples>();
  out->channels = info.channels;
  out->frequency = static_cast<int>(info.sample_rate & 0x7FFFFFFF);
  if (out->channels < 1 || out->frequency < 1) {
    stb_vorbis_close(v);
    return OggFail("damaged Vorbis identification header");
  }
  std::vector<int16_t>& values = out->interleaved;
  const int chunkFrames = 4096;
  for (;;) {
    const size_t at = values.size();
    if (static_cast<long long>(at) > kMaxDecodedValues) {
      stb_vorbis_close(v);
      return OggFail("Vorbis audio longer than " + std::to_string(kMaxDecodedValues) + " samples");
    }
    values.resize(at + static_cast<size_t>(chunkFrames * out->channels));
    const int got = stb_vorbis_get_samples_short_interleaved(v, out->channels, values.data() + at,
                                                             chunkFrames * out->channels);
    values.resize(at + static_cast<size_t>(got * out->channels));
    if (got == 0) break;
  }
  stb_vorbis_close(v);
  values.shrink_to_fit();
  // Packets stb_vorbis cannot decode end its output early; what the pages promise tells.
  if (out->Frames() < stream.lastGranule) {
    return OggFail("damaged Vorbis audio: it decodes to " + std::to_string(out->Frames()) + " of " +
                   std::to_string(stream.lastGranule) + " samples");
  }
  return {std::move(out), ""};
}

}  // namespace engine::audio_detail
