// Sound for the audio tests: the checked-in Ogg tones and the formula they were made from,
// WAV files of any sample format built in memory, and clips of known samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/assets/AudioClip.h"
#include "engine/audio/AudioSamples.h"

namespace engine::testaudio {

inline std::string DataFile(const std::string& name) {
  const std::string path = std::string(KEEL_SOURCE_DIR) + "/engine/tests/data/audio/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing test file " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The value the tone files were made from, as a float in [-1, 1].
inline double Tone(double amplitude, double hz, int rate, long long n) {
  return std::round(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(n) / rate) * 32767) /
         32767;
}

inline void PutLe(std::string& s, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// RIFF/WAVE around `data`. `format` 0xFFFE writes the extensible form with sub-format `sub`.
inline std::string WavFile(int format, int channels, int rate, int bits, const std::string& data,
                           int sub = 1) {
  std::string fmt;
  PutLe(fmt, static_cast<uint64_t>(format), 2);
  PutLe(fmt, static_cast<uint64_t>(channels), 2);
  PutLe(fmt, static_cast<uint64_t>(rate), 4);
  PutLe(fmt, static_cast<uint64_t>(rate * channels * bits / 8), 4);
  PutLe(fmt, static_cast<uint64_t>(channels * bits / 8), 2);
  PutLe(fmt, static_cast<uint64_t>(bits), 2);
  if (format == 0xFFFE) {
    PutLe(fmt, 22, 2);
    PutLe(fmt, static_cast<uint64_t>(bits), 2);  // valid bits
    PutLe(fmt, 3, 4);                            // channel mask
    PutLe(fmt, static_cast<uint64_t>(sub), 2);
    fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  std::string body = "WAVEfmt ";
  PutLe(body, fmt.size(), 4);
  body += fmt + "data";
  PutLe(body, data.size(), 4);
  body += data;
  if (data.size() & 1) body.push_back('\0');
  std::string out = "RIFF";
  PutLe(out, body.size(), 4);
  return out + body;
}

// A clip whose sound is `values` (interleaved by channel).
inline std::shared_ptr<AudioClip> ClipOf(const std::string& name, std::vector<int16_t> values,
                                         int channels = 1, int rate = 48000) {
  auto s = std::make_shared<AudioSamples>();
  s->channels = channels;
  s->frequency = rate;
  s->interleaved = std::move(values);
  return std::make_shared<AudioClip>(name, std::move(s));
}

// `frames` mono values that are never 0, so that silence in a mix shows where a clip was not
// heard: 1000, 1001, ... wrapping below 2000 (a ramp, so a skipped or repeated frame shows).
inline std::vector<int16_t> Ramp(int frames, int from = 1000) {
  std::vector<int16_t> v(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i)
    v[static_cast<size_t>(i)] = static_cast<int16_t>(from + i % 1000);
  return v;
}

// Recomputes every whole page's checksum, after a test changed a page on purpose.
inline void ResignOggPages(std::string& ogg) {
  auto crc = [](const std::string& s, size_t from, size_t n) {
    uint32_t c = 0;
    for (size_t i = 0; i < n; ++i) {
      c ^= static_cast<uint32_t>(static_cast<unsigned char>(s[from + i])) << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    }
    return c;
  };
  size_t pos = 0;
  while (pos + 27 <= ogg.size() && ogg.compare(pos, 4, "OggS") == 0) {
    const size_t segments = static_cast<unsigned char>(ogg[pos + 26]);
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += static_cast<unsigned char>(ogg[pos + 27 + i]);
    const size_t size = 27 + segments + body;
    if (pos + size > ogg.size()) break;
    for (int i = 0; i < 4; ++i) ogg[pos + 22 + static_cast<size_t>(i)] = 0;
    const uint32_t c = crc(ogg, pos, size);
    for (int i = 0; i < 4; ++i)
      ogg[pos + 22 + static_cast<size_t>(i)] = static_cast<char>(c >> (8 * i));
    pos += size;
  }
}

}  // namespace engine::testaudio
