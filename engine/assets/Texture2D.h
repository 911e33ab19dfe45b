// Textures: RGBA pixels held in memory. Nothing is uploaded anywhere; "applying" a texture only
// records that its pixels are final, so UI stand-ins and the software frame buffer can read
// them back. Pixel (0, 0) is the bottom-left corner, as in rectangle maths; image files are
// stored top row first and are flipped on the way in and out.
//
// PNG/JPG decoding and PNG encoding come from stb, linked once from the system's libstb by
// keel_engine: do not compile the stb implementations again elsewhere.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Object.h"

namespace engine {

struct Color32 {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  constexpr bool operator==(const Color32&) const = default;
};

enum class TextureFormat : int {
  Alpha8 = 1,
  RGB24 = 3,
  RGBA32 = 4,
};

class Texture2D : public Object {
  KEEL_OBJECT(Texture2D, Object)

 public:
  // A texture of the given size, every pixel transparent black (opaque black for RGB24).
  // Sizes below 1 are an ArgumentOutOfRangeError.
  Texture2D(int width, int height, TextureFormat format = TextureFormat::RGBA32,
            bool mipChain = false);

  // Decodes PNG or JPG bytes. Null, with a logged error naming `name`, when the bytes are no
  // image this engine reads.
  static std::shared_ptr<Texture2D> Decode(const std::string& name, std::string_view bytes);
  // The same on any thread: nothing is logged, and `failure` gets the line Decode would log.
  static std::shared_ptr<Texture2D> Decode(const std::string& name, std::string_view bytes,
                                           std::string& failure);

  // Replaces size and pixels with the decoded image (format becomes RGBA32). False, leaving the
  // texture as it was, when the bytes are no image.
  bool LoadImage(std::string_view bytes);

  int Width() const { return width_; }
  int Height() const { return height_; }
  TextureFormat Format() const { return format_; }
  // 1 without a mip chain; otherwise the number of levels down to 1x1.
  int MipmapCount() const;

  // Coordinates outside the texture are clamped to its edge.
  Color32 GetPixel(int x, int y) const;
  // Coordinates outside the texture are ignored. RGB24 keeps alpha 255; Alpha8 keeps only a.
  void SetPixel(int x, int y, Color32 c);
  // Row by row from the bottom row; exactly Width() * Height() entries.
  std::vector<Color32> GetPixels32() const;
  // ArgumentError when `pixels` does not hold Width() * Height() entries.
  void SetPixels32(const std::vector<Color32>& pixels);
  // Raw RGBA bytes, bottom row first (4 bytes a pixel whatever the format).
  const std::vector<uint8_t>& Data() const { return rgba_; }
  // Changes whenever the pixels or the size do, so that a copy made of them knows it is stale.
  uint64_t ContentVersion() const { return version_; }

  // Marks the current pixels as final. Counts the calls, which is all a headless engine can
  // observe of an upload.
  void Apply(bool updateMipmaps = true);
  int ApplyCount() const { return applyCount_; }

  // PNG file bytes (top row first); RGB24 textures are written without alpha. Empty on
  // failure.
  std::string EncodeToPNG() const;

 private:
  void Normalise(Color32& c) const;

  int width_ = 0;
  int height_ = 0;
  TextureFormat format_ = TextureFormat::RGBA32;
  bool mipChain_ = false;
  int applyCount_ = 0;
  uint64_t version_ = 0;
  std::vector<uint8_t> rgba_;
};

}  // namespace engine
