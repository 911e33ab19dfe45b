#include "engine/window/FramePresenter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace engine {
namespace {

static_assert(std::endian::native == std::endian::little,
              "pixels are handled as 32-bit words in little-endian byte order");

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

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

// One source layout into one destination order. Pixels travel as 32-bit words holding their
// bytes in memory order; a destination whose red and blue sit the other way round gets them
// swapped, and its fourth byte is set opaque.
template <int Bpp, bool SwapRedBlue>
struct Convert {
  // Source pixel i as a word. A 4-byte read of a 3-byte pixel takes the next pixel's first
  // byte as its fourth (ignored): it must not be the row's last pixel, which Last() reads.
  static uint32_t Pixel(const uint8_t* s, int i) { return Load32(s + Bpp * i); }
  static uint32_t Last(const uint8_t* s, int i) {
    if constexpr (Bpp == 4) return Load32(s + 4 * i);
    const uint8_t* p = s + 3 * i;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
  }
  static uint32_t Out(uint32_t p) {
    if constexpr (SwapRedBlue) p = (p & 0x0000FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
    return p | 0xFF000000u;
  }

  static void Row(const uint8_t* s, uint8_t* d, int n) {
    for (int i = 0; i < n - 1; ++i) Store32(d + 4 * i, Out(Pixel(s, i)));
    Store32(d + 4 * (n - 1), Out(Last(s, n - 1)));
  }

  // Each destination pixel the mean of two neighbouring source pixels (a source of 2n).
  static void Halve(const uint8_t* s, uint8_t* d, int n) {
    for (int i = 0; i < n - 1; ++i) {
      Store32(d + 4 * i, Out(Mean(Pixel(s, 2 * i), Pixel(s, 2 * i + 1))));
    }
    Store32(d + 4 * (n - 1), Out(Mean(Pixel(s, 2 * n - 2), Last(s, 2 * n - 1))));
  }

  template <class TapT>
  static void Sample(const uint8_t* s, const TapT* taps, uint8_t* d, int n, int sourceWidth) {
    auto at = [&](int i) { return i + 1 < sourceWidth ? Pixel(s, i) : Last(s, i); };
    for (int i = 0; i < n; ++i) {
      const TapT& t = taps[i];
      const uint32_t p = at(t.pixel0);
      Store32(d + 4 * i, Out(t.weight1 == 0 ? p : Mix(p, at(t.pixel1), t.weight1)));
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
      return toRgb ? fn(Convert<3, false>{}) : fn(Convert<3, true>{});
    case FrameLayout::Rgba32:
      return toRgb ? fn(Convert<4, false>{}) : fn(Convert<4, true>{});
    case FrameLayout::Bgra32:
      return toRgb ? fn(Convert<4, true>{}) : fn(Convert<4, false>{});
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
  checked_.assign(static_cast<size_t>(height_), 0);
  present_ = 0;
  blended_.assign(static_cast<size_t>(width_) * bpp, 0);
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
      C::Sample(src, columns_.data(), dst, viewport.width, image.width);
    }
  });
}

bool FramePresenter::RowChanged(const FrameImage& image, int row) {
  const size_t r = static_cast<size_t>(row);
  if (checked_[r] == present_) return changed_[r] != 0;
  checked_[r] = present_;
  const size_t rowBytes = static_cast<size_t>(image.width) * BytesPerPixel(image.layout);
  const uint8_t* now = image.pixels + static_cast<ptrdiff_t>(row) * image.stride;
  uint8_t* kept = shown_.data() + r * rowBytes;
  const bool changed = !valid_ || std::memcmp(now, kept, rowBytes) != 0;
  if (changed) std::memcpy(kept, now, rowBytes);
  changed_[r] = changed;
  return changed;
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
  // Rows no window row samples are never compared: they cannot change the window.
  if (++present_ == 0) {
    std::fill(checked_.begin(), checked_.end(), 0);
    present_ = 1;
  }
  const bool whole = !valid_;
  if (whole) FillBlack(surface);
  for (int y = 0; y < viewport.height; ++y) {
    const RowTap& rt = rows_[static_cast<size_t>(y)];
    const bool first = RowChanged(image, rt.row0);
    const bool second = rt.weight1 != 0 && RowChanged(image, rt.row1);
    if (!whole && !first && !second) continue;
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
