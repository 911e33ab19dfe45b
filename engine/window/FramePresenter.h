// Puts the frame buffer's picture into the window: scaled to the viewport, in the window
// surface's byte order, black outside it.
//
// The picture is the frame buffer's own: 32-bit words 0xAARRGGBB, opaque (the bytes B, G, R, A
// in memory, as a Bgrx surface holds them). At full size a row is a copy; at half size (the
// default window) each window pixel is the average of its 2 x 2 block, read in one pass;
// other sizes are bilinear, a blend of two picture rows followed by a sampling of the blended
// row. A Rgbx surface gets red and blue swapped on the way.
//
// Presenting runs every frame of a windowed run, so it does only what changed: the frame
// buffer says which rows its frames drew again (FrameBuffer::LastChange), and only the window
// rows that sample those rows are drawn and handed to the window system; a frame that changed
// nothing presents nothing. The whole window is drawn after Invalidate(), a new picture size,
// a new viewport or a new surface.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/window/Viewport.h"
#include "engine/window/WindowBackend.h"

namespace engine {

struct FrameImage {
  const uint32_t* pixels = nullptr;  // 0xAARRGGBB, top row first
  int width = 0;
  int height = 0;
  int stride = 0;  // pixels from one row to the next
  // The rows [changedTop, changedBottom) may differ from the picture presented last; the rest
  // are as they were. Unknown: every row.
  int changedTop = 0;
  int changedBottom = 1 << 30;
};

class FramePresenter {
 public:
  // Draws what changed of `image` into `surface`, the picture in `viewport`; returns the
  // surface rows to show, empty when nothing changed.
  std::vector<RowSpan> Present(const FrameImage& image, const WindowSurface& surface,
                               const Viewport& viewport);
  // The window lost its pixels: the next Present draws everything.
  void Invalidate() { valid_ = false; }

 private:
  struct Tap {
    int32_t pixel0, pixel1;  // the two source pixels
    uint16_t weight1;        // 0..256, the share of the second
  };
  struct RowTap {
    int row0, row1;
    uint16_t weight1;
  };
  void Layout(const FrameImage& image, const Viewport& viewport);
  void DrawRow(const FrameImage& image, const WindowSurface& surface, const Viewport& viewport,
               int outRow);

  bool valid_ = false;
  int width_ = 0, height_ = 0;
  Viewport viewport_;
  int surfaceW_ = 0, surfaceH_ = 0;
  PixelOrder order_ = PixelOrder::Bgrx;
  std::vector<Tap> columns_;
  std::vector<RowTap> rows_;
  std::vector<uint32_t> blended_;
};

}  // namespace engine
