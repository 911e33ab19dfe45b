// Textures in the picture's own pixel format: premultiplied 0xAARRGGBB, converted once for each
// version of a texture's pixels, as a graphics card holds a texture once it has been uploaded.
// Drawing then samples pixels that need no conversion, and a sprite row that is opaque and
// drawn at its own size is copied as it is.
//
// Rows are bottom row first, as in the texture, and each row ends in one transparent pixel
// past its last texel: a column index of Width() reads "nothing", so that a cut-away column
// needs no test while sampling. Each row also knows its runs (Raster.h): where it is opaque,
// where it must be blended and where it is transparent, found once with the conversion, so
// that drawing a row need not look at its pixels to know which parts it may copy. Runs
// shorter than a few pixels are taken into the blended runs beside them. One cache belongs to each
// frame buffer (one per game); it forgets a texture that has gone, and one it has not drawn for a
// while. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/assets/Texture2D.h"
#include "engine/framebuffer/detail/Raster.h"

namespace engine::fbpass {

class TexturePixels {
 public:
  struct View {
    const raster::Pixel* px = nullptr;
    int w = 0, h = 0;
    const raster::Run* runs = nullptr;
    const uint32_t* rowRuns = nullptr;  // row y's runs are [rowRuns[y], rowRuns[y + 1])
    explicit operator bool() const { return px != nullptr; }
    // Row y (0 = bottom); row[w] is transparent.
    const raster::Pixel* Row(int y) const {
      return px + static_cast<size_t>(y) * static_cast<size_t>(w + 1);
    }
    // Nearest texel, coordinates clamped to the texture.
    raster::Pixel At(float tx, float ty) const { return Row(RowOf(ty))[ColumnOf(tx)]; }
    int ColumnOf(float tx) const { return std::clamp(static_cast<int>(tx), 0, w - 1); }
    int RowOf(float ty) const { return std::clamp(static_cast<int>(ty), 0, h - 1); }
    // The runs of row y that draw, in texel columns, left to right.
    const raster::Run* RunsBegin(int y) const { return runs + rowRuns[y]; }
    const raster::Run* RunsEnd(int y) const { return runs + rowRuns[y + 1]; }
  };

  // The texture's pixels as they are now; empty for a dead or empty texture. Valid until the
  // next call of EndPass().
  View Get(const std::shared_ptr<Texture2D>& texture);
  // After a picture: lets go of textures that have gone or were not drawn for a while.
  void EndPass();
  size_t Count() const { return entries_.size(); }

 private:
  struct Entry {
    std::weak_ptr<Texture2D> texture;
    uint64_t version = 0;
    int w = 0, h = 0;
    std::vector<raster::Pixel> px;
    std::vector<raster::Run> runs;
    std::vector<uint32_t> rowRuns;
    int64_t lastPass = 0;
  };
  std::unordered_map<const Texture2D*, Entry> entries_;
  int64_t pass_ = 0;
};

}  // namespace engine::fbpass
