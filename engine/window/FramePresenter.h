// Puts the frame buffer's picture into the window: scaled to the viewport, converted to the
// window surface's byte order, black outside it.
//
// Presenting runs every frame of a windowed run, so it does only what changed: it keeps a copy
// of the picture rows it showed last, compares them as it reaches them, and scales, converts
// and hands to the window system only the window rows that a changed picture row reaches (the
// whole window after Invalidate(), a new size or a new viewport). An unchanged frame costs one
// comparison pass; a row is compared, kept and drawn while it is in the cache.
//
// Scaling is bilinear (at a scale of one half, the average of each 2 x 2 block), done as a
// blend of two picture rows followed by a sampling of the blended row, with fast paths for an
// unscaled picture and for exactly half its size. Pixels are converted by one template per
// source layout (FrameLayout), so a new frame buffer format is one more layout here.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/window/Viewport.h"
#include "engine/window/WindowBackend.h"

namespace engine {

// How a picture's pixels lie in memory.
enum class FrameLayout : uint8_t { Rgb24, Rgba32, Bgra32 };

struct FrameImage {
  const uint8_t* pixels = nullptr;  // top row first
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes from one row to the next
  FrameLayout layout = FrameLayout::Rgb24;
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
  // Whether picture row `row` differs from the one shown last (compared once a present), and
  // keeps it as shown.
  bool RowChanged(const FrameImage& image, int row);

  bool valid_ = false;
  int width_ = 0, height_ = 0;
  FrameLayout layout_ = FrameLayout::Rgb24;
  Viewport viewport_;
  int surfaceW_ = 0, surfaceH_ = 0;
  PixelOrder order_ = PixelOrder::Bgrx;
  std::vector<uint8_t> shown_;  // the picture as last shown, packed rows
  std::vector<uint8_t> changed_;
  std::vector<uint32_t> checked_;  // the present in which each row was compared
  uint32_t present_ = 0;
  std::vector<Tap> columns_;
  std::vector<RowTap> rows_;
  std::vector<uint8_t> blended_;
};

}  // namespace engine
