#include "engine/window/FramePresenter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace engine {
namespace {

// The byte positions of red and blue in a source pixel (green is always byte 1) and in a
// destination pixel. Destination pixels are 4 bytes; their fourth byte is set opaque.
template <int Bpp, int R, int B, int DR, int DB>
struct Convert {
  static void Row(const uint8_t* s, uint8_t* d, int n) {
    if constexpr (Bpp == 4 && R == DR) {
      std::memcpy(d, s, static_cast<size_t>(n) * 4);
      for (int i = 0; i < n; ++i) d[4 * i + 3] = 255;
    } else {
      for (int i = 0; i < n; ++i, s += Bpp, d += 4) {
        d[DR] = s[R];
        d[1] = s[1];
        d[DB] = s[B];
        d[3] = 255;
      }
    }
  }

  // Each destination pixel the average of two neighbouring source pixels.
  static void Halve(const uint8_t* s, uint8_t* d, int n) {
    for (int i = 0; i < n; ++i, s += 2 * Bpp, d += 4) {
      const uint8_t* q = s + Bpp;
      d[DR] = static_cast<uint8_t>((s[R] + q[R] + 1) >> 1);
      d[1] = static_cast<uint8_t>((s[1] + q[1] + 1) >> 1);
      d[DB] = static_cast<uint8_t>((s[B] + q[B] + 1) >> 1);
      d[3] = 255;
    }
  }

  template <class TapT>
  static void Sample(const uint8_t* s, const TapT* taps, uint8_t* d, int n) {
    for (int i = 0; i < n; ++i, d += 4) {
      const TapT& t = taps[i];
      const uint8_t* p = s + t.offset0;
      const uint8_t* q = s + t.offset1;
      const int w1 = t.weight1, w0 = 256 - w1;
      d[DR] = static_cast<uint8_t>((p[R] * w0 + q[R] * w1 + 128) >> 8);
      d[1] = static_cast<uint8_t>((p[1] * w0 + q[1] * w1 + 128) >> 8);
      d[DB] = static_cast<uint8_t>((p[B] * w0 + q[B] * w1 + 128) >> 8);
      d[3] = 255;
    }
  }
};

int BytesPerPixel(FrameLayout layout) {
  return layout == FrameLayout::Rgb24 ? 3 : 4;
}

// Runs `fn` with the Convert instantiation for a source layout and a destination order.
template <class Fn>
void WithConvert(FrameLayout layout, PixelOrder order, Fn&& fn) {
  const bool toRgb = order == PixelOrder::Rgbx;
  switch (layout) {
    case FrameLayout::Rgb24:
      return toRgb ? fn(Convert<3, 0, 2, 0, 2>{}) : fn(Convert<3, 0, 2, 2, 0>{});
    case FrameLayout::Rgba32:
      return toRgb ? fn(Convert<4, 0, 2, 0, 2>{}) : fn(Convert<4, 0, 2, 2, 0>{});
    case FrameLayout::Bgra32:
      return toRgb ? fn(Convert<4, 2, 0, 0, 2>{}) : fn(Convert<4, 2, 0, 2, 0>{});
  }
}

// Bytewise mix of two rows, `w1` / 256 of the second.
void BlendRows(const uint8_t* a, const uint8_t* b, int w1, uint8_t* out, size_t n) {
  if (w1 == 128) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((a[i] + b[i] + 1) >> 1);
    return;
  }
  const int w0 = 256 - w1;
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((a[i] * w0 + b[i] * w1 + 128) >> 8);
}

// The two source samples around the centre of destination sample `i` of `out` taken from
// `in`, and the share of the second.
void Taps(int i, int in, int out, int* s0, int* s1, uint16_t* w1) {
  const double pos = (i + 0.5) * in / out - 0.5;
  if (pos <= 0) {
    *s0 = *s1 = 0;
    *w1 = 0;
    return;
  }
  const int base = static_cast<int>(std::floor(pos));
  *s0 = std::min(base, in - 1);
  *s1 = std::min(base + 1, in - 1);
  *w1 = *s0 == *s1 ? 0 : static_cast<uint16_t>(std::lround((pos - base) * 256));
  if (*w1 == 256) *s0 = *s1, *w1 = 0;
}

void FillBlack(const WindowSurface& surface) {
  for (int y = 0; y < surface.height; ++y) {
    uint8_t* row = surface.pixels + static_cast<ptrdiff_t>(y) * surface.pitch;
    std::memset(row, 0, static_cast<size_t>(surface.width) * 4);
    for (int x = 0; x < surface.width; ++x) row[4 * x + 3] = 255;
  }
}

}  // namespace

void FramePresenter::Layout(const FrameImage& image, const Viewport& viewport) {
  width_ = image.width;
  height_ = image.height;
  layout_ = image.layout;
  viewport_ = viewport;
  const int bpp = BytesPerPixel(image.layout);
  shown_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_) * bpp, 0);
  changed_.assign(static_cast<size_t>(height_), 1);
  blended_.assign(static_cast<size_t>(width_) * bpp, 0);
  columns_.resize(static_cast<size_t>(viewport.width));
  for (int i = 0; i < viewport.width; ++i) {
    int s0 = 0, s1 = 0;
    uint16_t w1 = 0;
    Taps(i, width_, viewport.width, &s0, &s1, &w1);
    columns_[static_cast<size_t>(i)] = Tap{s0 * bpp, s1 * bpp, w1};
  }
  rows_.resize(static_cast<size_t>(viewport.height));
  for (int i = 0; i < viewport.height; ++i) {
    RowTap& r = rows_[static_cast<size_t>(i)];
    Taps(i, height_, viewport.height, &r.row0, &r.row1, &r.weight1);
  }
}

void FramePresenter::DrawRow(const FrameImage& image, const WindowSurface& surface,
                             const Viewport& viewport, int outRow) {
  const RowTap& rt = rows_[static_cast<size_t>(outRow)];
  const int bpp = BytesPerPixel(image.layout);
  const uint8_t* src = image.pixels + static_cast<ptrdiff_t>(rt.row0) * image.stride;
  uint8_t* dst = surface.pixels + static_cast<ptrdiff_t>(viewport.y + outRow) * surface.pitch +
                 static_cast<ptrdiff_t>(viewport.x) * 4;
  const bool sameWidth = viewport.width == image.width;
  const bool halfWidth = viewport.width * 2 == image.width;
  if (rt.weight1 != 0) {
    const uint8_t* next = image.pixels + static_cast<ptrdiff_t>(rt.row1) * image.stride;
    BlendRows(src, next, rt.weight1, blended_.data(), static_cast<size_t>(image.width) * bpp);
    src = blended_.data();
  }
  WithConvert(image.layout, surface.order, [&](auto convert) {
    using C = decltype(convert);
    if (sameWidth) {
      C::Row(src, dst, viewport.width);
    } else if (halfWidth) {
      C::Halve(src, dst, viewport.width);
    } else {
      C::Sample(src, columns_.data(), dst, viewport.width);
    }
  });
}

std::vector<RowSpan> FramePresenter::Present(const FrameImage& image, const WindowSurface& surface,
                                             const Viewport& viewport) {
  std::vector<RowSpan> spans;
  if (!surface.pixels || !image.pixels || image.width < 1 || image.height < 1 ||
      viewport.width < 1 || viewport.height < 1 || viewport.x < 0 || viewport.y < 0 ||
      viewport.x + viewport.width > surface.width ||
      viewport.y + viewport.height > surface.height) {
    return spans;
  }
  if (image.width != width_ || image.height != height_ || image.layout != layout_ ||
      viewport != viewport_) {
    Layout(image, viewport);
    valid_ = false;
  }
  if (surface.width != surfaceW_ || surface.height != surfaceH_ || surface.order != order_) {
    surfaceW_ = surface.width;
    surfaceH_ = surface.height;
    order_ = surface.order;
    valid_ = false;
  }
  const size_t rowBytes = static_cast<size_t>(image.width) * BytesPerPixel(image.layout);
  bool any = false;
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* row = image.pixels + static_cast<ptrdiff_t>(y) * image.stride;
    uint8_t* kept = shown_.data() + static_cast<size_t>(y) * rowBytes;
    const bool changed = !valid_ || std::memcmp(row, kept, rowBytes) != 0;
    changed_[static_cast<size_t>(y)] = changed;
    if (changed) {
      std::memcpy(kept, row, rowBytes);
      any = true;
    }
  }
  if (!valid_) {
    FillBlack(surface);
    for (int y = 0; y < viewport.height; ++y) DrawRow(image, surface, viewport, y);
    valid_ = true;
    spans.push_back({0, surface.height});
    return spans;
  }
  if (!any) return spans;
  for (int y = 0; y < viewport.height; ++y) {
    const RowTap& rt = rows_[static_cast<size_t>(y)];
    const bool dirty = changed_[static_cast<size_t>(rt.row0)] ||
                       (rt.weight1 != 0 && changed_[static_cast<size_t>(rt.row1)]);
    if (!dirty) continue;
    DrawRow(image, surface, viewport, y);
    const int at = viewport.y + y;
    if (!spans.empty() && spans.back().y1 == at) {
      spans.back().y1 = at + 1;
    } else {
      spans.push_back({at, at + 1});
    }
  }
  return spans;
}

}  // namespace engine
