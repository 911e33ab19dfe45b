/*
 * Turns the bytes of a WAV file into interleaved 16-bit samples. DecodeWav walks the chunks, has
 * ReadFormat check the format chunk and passes the sample bytes to Convert, which reads them one
 * by one through Sample. The format must come before the data, since it says how to read it. A
 * failure comes back as a DecodedAudio with no samples and an error text.
 */
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "engine/audio/detail/Decoders.h"

namespace engine::audio_detail {
namespace {

enum class SampleKind { Pcm, Float };

// In a value returned by ReadFormat, blockAlign is at least 1 and equals channels * bits / 8, so
// Convert can divide by it.
struct WavFormat {
  SampleKind kind = SampleKind::Pcm;
  int channels = 0;
  int frequency = 0;
  int bits = 0;  // of one sample's container
  int blockAlign = 0;
};

DecodedAudio WavFail(std::string why) {
  return {nullptr, std::move(why)};
}

// The "fmt " chunk body; an error text when it is unusable.
std::optional<WavFormat> ReadFormat(const unsigned char* body, uint64_t size, std::string& error) {
  if (size < 16) {
    error = "damaged WAV format chunk";
    return std::nullopt;
  }
  uint16_t format = U16(body);
  if (format == 0xFFFE) {
    // The extensible form names the real format in the first two bytes of its sub-format.
    if (size < 40) {
      error = "damaged WAV format chunk";
      return std::nullopt;
    }
    format = U16(body + 24);
  }
  if (format != 1 && format != 3) {
    error = "compressed WAV data (format " + std::to_string(format) + ") is not supported";
    return std::nullopt;
  }
  WavFormat f;
  f.kind = format == 3 ? SampleKind::Float : SampleKind::Pcm;
  f.channels = U16(body + 2);
  f.frequency = static_cast<int>(U32(body + 4) & 0x7FFFFFFF);
  f.blockAlign = U16(body + 12);
  f.bits = U16(body + 14);
  if (f.channels < 1 || f.frequency < 1 || f.blockAlign < 1) {
    error = "damaged WAV format chunk";
    return std::nullopt;
  }
  const bool known = f.kind == SampleKind::Pcm
                         ? (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32)
                         : (f.bits == 32 || f.bits == 64);
  if (!known) {
    error = std::to_string(f.bits) + "-bit " + (f.kind == SampleKind::Pcm ? "PCM" : "float") +
            " WAV data is not supported";
    return std::nullopt;
  }
  // Convert counts frames by blockAlign but steps by bits / 8, so the two must agree or it could
  // read past the data: 2 channels of 16 bits need 4 bytes.
  if (f.blockAlign != f.channels * f.bits / 8) {
    error = "damaged WAV format chunk (a sample frame of " + std::to_string(f.blockAlign) +
            " bytes for " + std::to_string(f.channels) + " channels of " + std::to_string(f.bits) +
            " bits)";
    return std::nullopt;
  }
  return f;
}

// The result is symmetric: -1.0 and below give -32767, 1.0 and above give 32767, and 0.5 gives
// 16383.5, rounded to 16384. The negated test is what catches NaN.
int16_t FromFloat(double v) {
  if (!(v > -1.0)) return v < 0 ? -32767 : 0;  // also NaN -> 0
  if (v >= 1.0) return 32767;
  return static_cast<int16_t>(std::lround(v * 32767.0));
}

// One sample at `p` as a 16-bit value: 8-bit PCM is unsigned, wider PCM keeps its top 16 bits.
int16_t Sample(const unsigned char* p, const WavFormat& f) {
  if (f.kind == SampleKind::Float) {
    if (f.bits == 32) {
      float v;
      std::memcpy(&v, p, 4);
      return FromFloat(v);
    }
    double v;
    std::memcpy(&v, p, 8);
    return FromFloat(v);
  }
  switch (f.bits) {
    case 8:
      // Silence is byte 128: 0 gives -32768, 128 gives 0 and 255 gives 32512.
      return static_cast<int16_t>((static_cast<int>(p[0]) - 128) * 256);
    case 16:
      return static_cast<int16_t>(U16(p));
    case 24:
      return static_cast<int16_t>(U16(p + 1));
    default:
      return static_cast<int16_t>(U16(p + 2));
  }
}

DecodedAudio Convert(const WavFormat& f, const unsigned char* data, uint64_t size) {
  auto out = std::make_shared<AudioSamples>();
  out->channels = f.channels;
  out->frequency = f.frequency;
  // Rounds down, so a partial frame at the end is dropped: 10 bytes of 4-byte frames give 2
  // frames.
  const uint64_t frames = size / static_cast<uint64_t>(f.blockAlign);
  out->interleaved.resize(frames * static_cast<uint64_t>(f.channels));
  const int step = f.bits / 8;
  const unsigned char* p = data;
  for (int16_t& v : out->interleaved) {
    v = Sample(p, f);
    p += step;
  }
  return {std::move(out), ""};
}

}  // namespace

// Chunks in any order before "data" ("LIST", "fact", ...), each padded to an even size.
DecodedAudio DecodeWav(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t pos = 12;
  std::optional<WavFormat> format;
  while (pos + 8 <= n) {
    const unsigned char* chunk = b + pos;
    const uint64_t size = U32(chunk + 4);
    const size_t body = pos + 8;
    const uint64_t present = n - body;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size > present) return WavFail("damaged WAV format chunk");
      std::string error;
      format = ReadFormat(b + body, size, error);
      if (!format) return WavFail(error);
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!format) return WavFail("WAV data before its format chunk");
      // A size beyond the end of the file, as in one cut short, is lowered to the bytes present,
      // so what is there is still decoded.
      return Convert(*format, b + body, size < present ? size : present);
    }
    // Summed in 64 bits so that a huge chunk size cannot wrap around. A 5-byte body takes 6 bytes
    // with its padding.
    const uint64_t next = static_cast<uint64_t>(body) + size + (size & 1);
    if (next > n) break;
    pos = static_cast<size_t>(next);
  }
  return WavFail(format ? "WAV file without a data chunk" : "WAV file without a format chunk");
}

}  // namespace engine::audio_detail
