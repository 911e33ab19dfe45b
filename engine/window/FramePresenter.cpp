#include "engine/window/FramePresenter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace engine {
namespace {

static_assert(std::endian::native == std::endian::little,
              "0xAARRGGBB words are the bytes B, G, R, A in memory only on little-endian machines");

void Store32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, 4);
}

// The bytewise mean of two pixels, rounded up: (a + b + 1) / 2 in each byte.
uint32_t Mean(uint32_t a, uint32_t b) {
  return (a | b) - (((a ^ b) & 0xFEFEFEFEu) >> 1);
}

// `w1` / 256 of q and the rest of p, bytewise, two bytes of each word at a time.
uint32_t Mix(uint32_t p, uint32_t q, uint32_t w1) {
  const uint32_t w0 = 256 - w1;
  const uint32_t even = ((p & 0x00FF00FFu) * w0 + (q & 0x00FF00FFu) * w1 + 0x00800080u) >> 8;
  const uint32_t odd =
      (((p >> 8) & 0x00FF00FFu) * w0 + ((q >> 8) & 0x00FF00FFu) * w1 + 0x00800080u);
  return (even & 0x00FF00FFu) | (odd & 0xFF00FF00u);
}

// Picture words into one surface order: a Bgrx surface holds them as they are, a Rgbx one
// with red and blue swapped. The fourth byte is set opaque.
template <bool SwapRedBlue>
struct Convert {
  static uint32_t Out(uint32_t p) {
    if constexpr (SwapRedBlue) p = (p & 0x0000FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
    return p | 0xFF000000u;
  }

  static void Row(const uint32_t* s, uint8_t* d, int n) {
    if constexpr (!SwapRedBlue) {
      std::memcpy(d, s, static_cast<size_t>(n) * 4);  // the picture is opaque already
    } else {
      for (int i = 0; i < n; ++i) Store32(d + 4 * i, Out(s[i]));
    }
  }

  // Each destination pixel the mean of two neighbouring source pixels (a source of 2n).
  static void Halve(const uint32_t* s, uint8_t* d, int n) {
    for (int i = 0; i < n; ++i) Store32(d + 4 * i, Out(Mean(s[2 * i], s[2 * i + 1])));
  }

  // Each destination pixel the mean of a 2 x 2 block of rows a and b: the rows' means first,
  // then the columns', as Halve of the blended rows gives it.
  static void HalveBlock(const uint32_t* a, const uint32_t* b, uint8_t* d, int n) {
    for (int i = 0; i < n; ++i) {
      const uint32_t left = Mean(a[2 * i], b[2 * i]), right = Mean(a[2 * i + 1], b[2 * i + 1]);
      Store32(d + 4 * i, Out(Mean(left, right)));
    }
  }

  template <class TapT>
  static void Sample(const uint32_t* s, const TapT* taps, uint8_t* d, int n) {
    for (int i = 0; i < n; ++i) {
      const TapT& t = taps[i];
      const uint32_t p = s[t.pixel0];
      Store32(d + 4 * i, Out(t.weight1 == 0 ? p : Mix(p, s[t.pixel1], t.weight1)));
    }
  }
};

template <class Fn>
void WithConvert(PixelOrder order, Fn&& fn) {
  return order == PixelOrder::Rgbx ? fn(Convert<true>{}) : fn(Convert<false>{});
}

// `w1` / 256 of row b and the rest of row a.
void BlendRows(const uint32_t* a, const uint32_t* b, int w1, uint32_t* out, int n) {
  if (w1 == 128) {
    for (int i = 0; i < n; ++i) out[i] = Mean(a[i], b[i]);
    return;
  }
  for (int i = 0; i < n; ++i) out[i] = Mix(a[i], b[i], static_cast<uint32_t>(w1));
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
    for (int x = 0; x < surface.width; ++x) Store32(row + 4 * x, 0xFF000000u);
  }
}

}  // namespace

void FramePresenter::Layout(const FrameImage& image, const Viewport& viewport) {
  width_ = image.width;
  height_ = image.height;
  viewport_ = viewport;
  blended_.assign(static_cast<size_t>(width_), 0);
  columns_.resize(static_cast<size_t>(viewport.width));
  for (int i = 0; i < viewport.width; ++i) {
    int s0 = 0, s1 = 0;
    uint16_t w1 = 0;
    Taps(i, width_, viewport.width, &s0, &s1, &w1);
    columns_[static_cast<size_t>(i)] = Tap{s0, s1, w1};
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
  const uint32_t* src = image.pixels + static_cast<ptrdiff_t>(rt.row0) * image.stride;
  const uint32_t* next = image.pixels + static_cast<ptrdiff_t>(rt.row1) * image.stride;
  uint8_t* dst = surface.pixels + static_cast<ptrdiff_t>(viewport.y + outRow) * surface.pitch +
                 static_cast<ptrdiff_t>(viewport.x) * 4;
  const bool sameWidth = viewport.width == image.width;
  const bool halfWidth = viewport.width * 2 == image.width;
  WithConvert(surface.order, [&](auto convert) {
    using C = decltype(convert);
    if (halfWidth && rt.weight1 == 128) return C::HalveBlock(src, next, dst, viewport.width);
    if (rt.weight1 != 0) {
      BlendRows(src, next, rt.weight1, blended_.data(), image.width);
      src = blended_.data();
    }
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
      image.stride < image.width || viewport.width < 1 || viewport.height < 1 || viewport.x < 0 ||
      viewport.y < 0 || viewport.x + viewport.width > surface.width ||
      viewport.y + viewport.height > surface.height) {
    return spans;
  }
  if (image.width != width_ || image.height != height_ || viewport != viewport_) {
    Layout(image, viewport);
    valid_ = false;
  }
  if (surface.width != surfaceW_ || surface.height != surfaceH_ || surface.order != order_) {
    surfaceW_ = surface.width;
    surfaceH_ = surface.height;
    order_ = surface.order;
    valid_ = false;
  }
  const bool whole = !valid_;
  if (whole) {
    FillBlack(surface);
  } else if (image.changedTop >= image.changedBottom) {
    return spans;
  }
  auto changed = [&](int row) { return row >= image.changedTop && row < image.changedBottom; };
  for (int y = 0; y < viewport.height; ++y) {
    const RowTap& rt = rows_[static_cast<size_t>(y)];
    if (!whole && !changed(rt.row0) && !(rt.weight1 != 0 && changed(rt.row1))) continue;
    DrawRow(image, surface, viewport, y);
    if (whole) continue;
    const int at = viewport.y + y;
    if (!spans.empty() && spans.back().y1 == at) {
      spans.back().y1 = at + 1;
    } else {
      spans.push_back({at, at + 1});
    }
  }
  if (whole) {
    valid_ = true;
    spans.push_back({0, surface.height});
  }
  return spans;
}

}  // namespace engine
