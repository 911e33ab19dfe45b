/*
 * Decodes PNG and JPG bytes into RGBA pixels through stb, lets callers read and change those
 * pixels, and encodes them back to PNG. Pixels stay four bytes wide and bottom row first whatever
 * the format, so rows are flipped in DecodeImage and again in EncodeToPNG. Both Decode overloads
 * and LoadImage work from DecodeImage, which returns either a reason or complete pixels, so a
 * failed LoadImage has touched nothing. Methods that change pixels raise version_, which lets the
 * holder of a copy notice the change.
 */
#include "engine/assets/Texture2D.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/core/Errors.h"
#include "engine/core/Log.h"

#include <stb_image.h>
#include <stb_image_write.h>

namespace engine {
namespace {

// Refuse images whose header promises more than any game texture needs, before stb allocates
// for them: a few bytes of a hostile bundle must not ask for gigabytes.
constexpr int kMaxSide = 16384;
// At four bytes a pixel this caps a decoded image at 256 MiB. 16384x4096 is exactly the limit and
// passes; 16384x16384 passes the side test but fails this one.
constexpr long long kMaxPixels = 64LL * 1024 * 1024;

bool LooksLikePng(std::string_view b) {
  return b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
}
bool LooksLikeJpg(std::string_view b) {
  // char may be signed, in which case 0xFF would compare as -1 without the cast.
  return b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF &&
         static_cast<unsigned char>(b[1]) == 0xD8 && static_cast<unsigned char>(b[2]) == 0xFF;
}

struct Decoded {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // bottom row first
  std::string error;
};

Decoded DecodeImage(std::string_view bytes) {
  Decoded d;
  // stb would also accept other formats, such as BMP or GIF; the signature test keeps them out.
  if (!LooksLikePng(bytes) && !LooksLikeJpg(bytes)) {
    d.error = "not a PNG or JPG image";
    return d;
  }
  // stb takes the length as an int, so a longer input must be refused before the cast.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) {
    d.error = "image too large";
    return d;
  }
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, comp = 0;
  // Reads the header alone, so the size is known and can be refused before the pixels are
  // allocated.
  if (!stbi_info_from_memory(data, len, &w, &h, &comp)) {
    d.error = std::string("damaged image (") + stbi_failure_reason() + ")";
    return d;
  }
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide ||
      static_cast<long long>(w) * h > kMaxPixels) {
    d.error = "image size " + std::to_string(w) + "x" + std::to_string(h) + " out of range";
    return d;
  }
  // The last argument makes stb deliver four channels whatever the file holds, with alpha 255
  // where it has none; comp still reports the file's own count.
  stbi_uc* px = stbi_load_from_memory(data, len, &w, &h, &comp, 4);
  if (!px) {
    d.error = std::string("damaged image (") + stbi_failure_reason() + ")";
    return d;
  }
  d.width = w;
  d.height = h;
  d.rgba.resize(static_cast<size_t>(w) * h * 4);
  const size_t row = static_cast<size_t>(w) * 4;
  // Flips the rows: with h = 3, stb's row 0 goes to row 2 and its row 2 to row 0.
  for (int y = 0; y < h; ++y) {
    std::memcpy(d.rgba.data() + static_cast<size_t>(h - 1 - y) * row,
                px + static_cast<size_t>(y) * row, row);
  }
  stbi_image_free(px);
  return d;
}

void AppendPngBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::string*>(context);
  out->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

Texture2D::Texture2D(int width, int height, TextureFormat format, bool mipChain)
    : width_(width), height_(height), format_(format), mipChain_(mipChain) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
    throw ArgumentOutOfRangeError("Texture size " + std::to_string(width) + "x" +
                                  std::to_string(height) + " is out of range.");
  }
  rgba_.assign(static_cast<size_t>(width) * height * 4, 0);
  if (format_ == TextureFormat::RGB24) {
    for (size_t i = 3; i < rgba_.size(); i += 4) rgba_[i] = 255;
  }
}

std::shared_ptr<Texture2D> Texture2D::Decode(const std::string& name, std::string_view bytes) {
  std::string failure;
  auto t = Decode(name, bytes, failure);
  if (!t) Log::Error(failure);
  return t;
}

std::shared_ptr<Texture2D> Texture2D::Decode(const std::string& name, std::string_view bytes,
                                             std::string& failure) {
  Decoded d = DecodeImage(bytes);
  if (!d.error.empty()) {
    failure = "Texture '" + name + "' cannot be read: " + d.error;
    return nullptr;
  }
  auto t = std::make_shared<Texture2D>(d.width, d.height);
  t->SetName(name);
  t->rgba_ = std::move(d.rgba);
  ++t->version_;
  return t;
}

bool Texture2D::LoadImage(std::string_view bytes) {
  Decoded d = DecodeImage(bytes);
  if (!d.error.empty()) return false;
  width_ = d.width;
  height_ = d.height;
  format_ = TextureFormat::RGBA32;
  rgba_ = std::move(d.rgba);
  ++version_;
  return true;
}

int Texture2D::MipmapCount() const {
  if (!mipChain_) return 1;
  int levels = 1;
  // Follows the larger side: 5x3 gives 5, 2, 1, so three levels.
  for (int side = std::max(width_, height_); side > 1; side /= 2) ++levels;
  return levels;
}

Color32 Texture2D::GetPixel(int x, int y) const {
  x = std::clamp(x, 0, width_ - 1);
  y = std::clamp(y, 0, height_ - 1);
  // Row, then column, then four bytes: at width 4, pixel (1, 2) starts at byte (2 * 4 + 1) * 4 =
  // 36.
  const uint8_t* p = &rgba_[(static_cast<size_t>(y) * width_ + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Applied to a colour before it is stored, so that readers such as GetPixel and Data need not look
// at the format.
void Texture2D::Normalise(Color32& c) const {
  if (format_ == TextureFormat::RGB24) c.a = 255;
  if (format_ == TextureFormat::Alpha8) c.r = c.g = c.b = 0;
}

void Texture2D::SetPixel(int x, int y, Color32 c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  Normalise(c);
  uint8_t* p = &rgba_[(static_cast<size_t>(y) * width_ + x) * 4];
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
  p[3] = c.a;
  ++version_;
}

std::vector<Color32> Texture2D::GetPixels32() const {
  std::vector<Color32> out(static_cast<size_t>(width_) * height_);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = {rgba_[i * 4], rgba_[i * 4 + 1], rgba_[i * 4 + 2], rgba_[i * 4 + 3]};
  }
  return out;
}

void Texture2D::SetPixels32(const std::vector<Color32>& pixels) {
  // Checked before the first write, so a refused call leaves pixels and version as they were.
  if (pixels.size() != static_cast<size_t>(width_) * height_) {
    throw ArgumentError("Texture has " + std::to_string(static_cast<size_t>(width_) * height_) +
                        " pixels, " + std::to_string(pixels.size()) + " given.");
  }
  for (size_t i = 0; i < pixels.size(); ++i) {
    Color32 c = pixels[i];
    Normalise(c);
    rgba_[i * 4] = c.r;
    rgba_[i * 4 + 1] = c.g;
    rgba_[i * 4 + 2] = c.b;
    rgba_[i * 4 + 3] = c.a;
  }
  ++version_;
}

void Texture2D::Apply(bool) {
  ++applyCount_;
}

std::string Texture2D::EncodeToPNG() const {
  const int comp = format_ == TextureFormat::RGB24 ? 3 : 4;
  std::vector<uint8_t> top(static_cast<size_t>(width_) * height_ * comp);
  for (int y = 0; y < height_; ++y) {
    const uint8_t* src = &rgba_[static_cast<size_t>(height_ - 1 - y) * width_ * 4];
    uint8_t* dst = &top[static_cast<size_t>(y) * width_ * comp];
    for (int x = 0; x < width_; ++x) {
      // The steps differ for RGB24: pixel 2 is read at byte 8 of its row and written at byte 6.
      std::memcpy(dst + x * comp, src + x * 4, comp);
    }
  }
  std::string out;
  if (!stbi_write_png_to_func(&AppendPngBytes, &out, width_, height_, comp, top.data(),
                              width_ * comp)) {
    return {};
  }
  return out;
}

}  // namespace engine
