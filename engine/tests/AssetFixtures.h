// Small asset files for the asset tests: images, sounds and bundles made in memory.
#pragma once

#include <zip.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/assets/Texture2D.h"
#include "engine/player/Player.h"
#include "engine/testing/Wait.h"

namespace engine::testassets {

struct Entry {
  std::string name;
  std::string bytes;
  std::string comment;  // the asset path
  bool stored = false;  // kept uncompressed (large entries build fast)
};

// A zip archive in memory; libzip takes the names as they are (also hostile ones).
inline std::string Zip(const std::vector<Entry>& entries) {
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &ze);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &ze);
  if (!z) throw std::runtime_error("zip_open_from_source");
  zip_source_keep(out);
  for (const auto& e : entries) {
    zip_source_t* src = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
    const zip_int64_t i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW);
    if (i < 0) throw std::runtime_error("zip_file_add " + e.name + ": " + zip_strerror(z));
    if (e.stored) zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    if (!e.comment.empty()) {
      zip_file_set_comment(z, static_cast<zip_uint64_t>(i), e.comment.data(),
                           static_cast<zip_uint16_t>(e.comment.size()), 0);
    }
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close");
  zip_stat_t st;
  zip_source_stat(out, &st);
  std::string bytes(st.size, '\0');
  zip_source_open(out);
  zip_source_read(out, bytes.data(), st.size);
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&ze);
  return bytes;
}

// A PNG of one colour, with the bottom-left pixel in `corner`.
inline std::string Png(int w, int h, Color32 fill, Color32 corner) {
  Texture2D t(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) t.SetPixel(x, y, fill);
  }
  t.SetPixel(0, 0, corner);
  return t.EncodeToPNG();
}
inline std::string Png(int w = 4, int h = 2) {
  return Png(w, h, {10, 20, 30, 255}, {255, 0, 0, 255});
}

// `bytes` little-endian bytes of `v` (zeros past its eighth byte).
inline void Le(std::string& s, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    s.push_back(i < 8 ? static_cast<char>((v >> (8 * i)) & 0xFF) : '\0');
}

// RIFF/WAVE with a "fmt " chunk of the given format and `dataBytes` of silence.
inline std::string Wav(int channels, int rate, int bits, uint32_t dataBytes, int format = 1,
                       bool listFirst = false, int64_t declaredData = -1) {
  std::string body = "WAVE";
  if (listFirst) {
    body += "LIST";
    Le(body, 5, 4);
    body += "abcde";
    body.push_back('\0');  // pad to even
  }
  body += "fmt ";
  Le(body, 16, 4);
  Le(body, static_cast<uint64_t>(format), 2);
  Le(body, static_cast<uint64_t>(channels), 2);
  Le(body, static_cast<uint64_t>(rate), 4);
  Le(body, static_cast<uint64_t>(rate * channels * bits / 8), 4);
  Le(body, static_cast<uint64_t>(channels * bits / 8), 2);
  Le(body, static_cast<uint64_t>(bits), 2);
  body += "data";
  Le(body, declaredData >= 0 ? static_cast<uint64_t>(declaredData) : dataBytes, 4);
  body += std::string(dataBytes, '\0');
  std::string out = "RIFF";
  Le(out, body.size(), 4);
  return out + body;
}

// The asset worker is a real thread: tests run frames until what they wait on is done.
using keel::testing::RunFramesUntil;

}  // namespace engine::testassets
