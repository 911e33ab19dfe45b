#include "engine/assets/AudioClip.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"

namespace engine {
namespace {

uint16_t U16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t U32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t U64(const unsigned char* p) {
  return static_cast<uint64_t>(U32(p)) | (static_cast<uint64_t>(U32(p + 4)) << 32);
}

struct Header {
  long long samples = 0;
  int channels = 0;
  int frequency = 0;
};

// RIFF/WAVE: the "fmt " chunk gives channels, rate and the size of one sample frame; the
// "data" chunk's size gives the frame count. A data size that runs past the end of the file
// (streams written without patching the size afterwards) counts only the bytes present.
std::optional<Header> ReadWav(std::string_view bytes, std::string& error) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t pos = 12;
  int channels = 0, frequency = 0, blockAlign = 0;
  bool haveFmt = false;
  while (pos + 8 <= n) {
    const unsigned char* chunk = b + pos;
    const uint64_t size = U32(chunk + 4);
    const size_t body = pos + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || body + 16 > n) {
        error = "damaged WAV format chunk";
        return std::nullopt;
      }
      const uint16_t format = U16(b + body);
      if (format != 1 && format != 3 && format != 0xFFFE) {
        error = "compressed WAV data (format " + std::to_string(format) + ") is not supported";
        return std::nullopt;
      }
      channels = U16(b + body + 2);
      frequency = static_cast<int>(U32(b + body + 4) & 0x7FFFFFFF);
      blockAlign = U16(b + body + 12);
      if (channels < 1 || frequency < 1 || blockAlign < 1) {
        error = "damaged WAV format chunk";
        return std::nullopt;
      }
      haveFmt = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFmt) {
        error = "WAV data before its format chunk";
        return std::nullopt;
      }
      const uint64_t present = n - body;
      const uint64_t dataSize = size < present ? size : present;
      return Header{static_cast<long long>(dataSize / static_cast<uint64_t>(blockAlign)), channels,
                    frequency};
    }
    // Chunks are padded to an even size.
    const uint64_t next = static_cast<uint64_t>(body) + size + (size & 1);
    if (next > n) break;
    pos = static_cast<size_t>(next);
  }
  error = haveFmt ? "WAV file without a data chunk" : "WAV file without a format chunk";
  return std::nullopt;
}

// Ogg Vorbis: the identification header in the first page gives channels and rate; the
// granule position of the stream's last complete page is its length in samples. Pages are
// walked by their own lengths, so a truncated file yields what its complete pages cover.
std::optional<Header> ReadOgg(std::string_view bytes, std::string& error) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t pos = 0;
  bool first = true;
  uint32_t serial = 0;
  Header h;
  long long lastGranule = -1;
  while (pos + 27 <= n && std::memcmp(b + pos, "OggS", 4) == 0) {
    const unsigned char* page = b + pos;
    if (page[4] != 0) {
      error = "unknown Ogg page version";
      return std::nullopt;
    }
    const size_t segments = page[26];
    if (pos + 27 + segments > n) break;
    size_t bodySize = 0;
    for (size_t i = 0; i < segments; ++i) bodySize += page[27 + i];
    const size_t body = pos + 27 + segments;
    if (body + bodySize > n) break;
    const uint32_t pageSerial = U32(page + 14);
    const uint64_t granule = U64(page + 6);
    if (first) {
      // Identification packet: type 1, "vorbis", version 0, channels, rate.
      if (!(page[5] & 0x02) || bodySize < 30 || b[body] != 1 ||
          std::memcmp(b + body + 1, "vorbis", 6) != 0) {
        error = "Ogg stream is not Vorbis audio";
        return std::nullopt;
      }
      if (U32(b + body + 7) != 0) {
        error = "unknown Vorbis version";
        return std::nullopt;
      }
      h.channels = b[body + 11];
      h.frequency = static_cast<int>(U32(b + body + 12) & 0x7FFFFFFF);
      if (h.channels < 1 || h.frequency < 1) {
        error = "damaged Vorbis identification header";
        return std::nullopt;
      }
      serial = pageSerial;
      first = false;
    } else if (pageSerial == serial && granule != UINT64_MAX &&
               granule <= static_cast<uint64_t>(INT64_MAX)) {
      lastGranule = static_cast<long long>(granule);
    }
    pos = body + bodySize;
  }
  if (first) {
    error = "damaged Ogg page";
    return std::nullopt;
  }
  h.samples = lastGranule < 0 ? 0 : lastGranule;
  return h;
}

}  // namespace

AudioClip::AudioClip(std::string name, long long samples, int channels, int frequency)
    : Object(std::move(name)), samples_(samples), channels_(channels), frequency_(frequency) {
  if (samples < 0 || channels < 1 || frequency < 1) {
    throw ArgumentOutOfRangeError(
        "Audio clip needs samples >= 0, channels >= 1 and frequency >= 1.");
  }
}

std::shared_ptr<AudioClip> AudioClip::Decode(const std::string& name, std::string_view bytes) {
  std::string failure;
  auto clip = Decode(name, bytes, failure);
  if (!clip) Log::Error(failure);
  return clip;
}

std::shared_ptr<AudioClip> AudioClip::Decode(const std::string& name, std::string_view bytes,
                                             std::string& failure) {
  std::string error;
  std::optional<Header> h;
  if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
      std::memcmp(bytes.data() + 8, "WAVE", 4) == 0) {
    h = ReadWav(bytes, error);
  } else if (bytes.size() >= 4 && std::memcmp(bytes.data(), "OggS", 4) == 0) {
    h = ReadOgg(bytes, error);
  } else {
    error = "not a WAV or Ogg Vorbis file";
  }
  if (!h) {
    failure = "Audio clip '" + name + "' cannot be read: " + error;
    return nullptr;
  }
  return std::make_shared<AudioClip>(name, h->samples, h->channels, h->frequency);
}

float AudioClip::Length() const {
  return static_cast<float>(static_cast<double>(samples_) / frequency_);
}

}  // namespace engine
