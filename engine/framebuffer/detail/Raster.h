// Pixel work of the frame buffer: 32-bit pixels, the row kernels that every drawing ends in,
// and the boxes, parallelograms and lines built on them. Coordinates are the target's own: top
// row first, x to the right.
//
// A pixel is one uint32_t, 0xAARRGGBB: the layout window systems show without converting it
// (SDL_PIXELFORMAT_ARGB8888; the bytes B, G, R, A on a little-endian machine). The picture is
// opaque, its alpha always 255. What is drawn into it is premultiplied (each colour channel
// already multiplied by the pixel's alpha), so that "source over destination" is one multiply a
// channel, d = s + d * (255 - alpha(s)) / 255, and a transparent pixel is 0.
//
// Every drawing is composed a row at a time through the row kernels: plain loops over
// contiguous pixels that the compiler vectorises (built twice on x86-64, for AVX2 and for the
// baseline, and picked when the program loads). ComposeRow copies runs of opaque pixels, skips
// transparent runs and blends the rest, so an opaque image costs a copy.
//
// A pixel is covered when its centre is, with half-open edges, so that two rectangles that
// share an edge never both paint it. What a pixel gets depends only on where it is, never on
// the clip box: drawing part of the screen again gives exactly the pixels of drawing all of
// it, which is what lets the frame buffer redraw only what changed.
//
// A target without pixels measures: every function adds the box it would touch to `reach`
// and writes nothing. Drawing code therefore changes the picture only through this header.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/Math.h"

namespace engine::raster {

using Pixel = uint32_t;

constexpr Pixel kOpaqueBlack = 0xFF000000u;

constexpr Pixel Pack(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return a << 24 | r << 16 | g << 8 | b;
}
constexpr uint8_t RedOf(Pixel p) {
  return static_cast<uint8_t>(p >> 16);
}
constexpr uint8_t GreenOf(Pixel p) {
  return static_cast<uint8_t>(p >> 8);
}
constexpr uint8_t BlueOf(Pixel p) {
  return static_cast<uint8_t>(p);
}
constexpr uint8_t AlphaOf(Pixel p) {
  return static_cast<uint8_t>(p >> 24);
}
// round(x / 255) for 0 <= x <= 255 * 255, without a division.
constexpr uint32_t Div255(uint32_t x) {
  return (x + 128 + ((x + 128) >> 8)) >> 8;
}

// Half-open pixel bounds.
struct ClipBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
  long long Area() const { return Empty() ? 0 : static_cast<long long>(x1 - x0) * (y1 - y0); }
  bool operator==(const ClipBox&) const = default;
};
inline ClipBox Intersection(ClipBox a, ClipBox b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}
inline bool Intersects(ClipBox a, ClipBox b) {
  return !Intersection(a, b).Empty();
}
// The smallest box holding both (an empty box adds nothing).
inline ClipBox Union(ClipBox a, ClipBox b) {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

struct Target {
  Pixel* px = nullptr;  // null: a measuring target
  int w = 0, h = 0;
  size_t stride = 0;         // pixels from one row to the next
  ClipBox clip;              // nothing outside it is written (or measured)
  ClipBox* reach = nullptr;  // a measuring target's answer

  bool Measuring() const { return px == nullptr; }
  Pixel* At(int x, int y) const {
    return px + static_cast<size_t>(y) * stride + static_cast<size_t>(x);
  }
  // Measuring: adds `box` (within the clip) to the reach.
  void Reach(ClipBox box) const {
    if (reach) *reach = Union(*reach, Intersection(box, clip));
  }
};

// The same target, drawing only inside `box` as well.
inline Target Within(const Target& t, ClipBox box) {
  Target out = t;
  out.clip = Intersection(t.clip, box);
  return out;
}

// A colour as 0..255 channels (clamped), not premultiplied.
struct Rgba {
  int r = 255, g = 255, b = 255, a = 255;
};
inline int Channel(float v) {
  return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}
inline Rgba ToRgba(Color c) {
  return {Channel(c.r), Channel(c.g), Channel(c.b), Channel(c.a)};
}
inline Pixel Premultiply(Rgba c) {
  const uint32_t a = static_cast<uint32_t>(std::clamp(c.a, 0, 255));
  auto k = [a](int v) { return Div255(static_cast<uint32_t>(std::clamp(v, 0, 255)) * a); };
  return Pack(k(c.r), k(c.g), k(c.b), a);
}

// Multipliers of a premultiplied pixel's channels, 65536 for 1: what a tint does.
struct ChannelScale {
  uint32_t r = 65536, g = 65536, b = 65536, a = 65536;
  bool Identity() const { return r == 65536 && g == 65536 && b == 65536 && a == 65536; }
  bool operator==(const ChannelScale&) const = default;
};
inline Pixel Scaled(Pixel p, const ChannelScale& k) {
  return Pack((RedOf(p) * k.r) >> 16, (GreenOf(p) * k.g) >> 16, (BlueOf(p) * k.b) >> 16,
              (AlphaOf(p) * k.a) >> 16);
}
// Premultiplied `s` over one pixel.
inline void BlendPixel(Pixel* d, Pixel s) {
  const uint32_t k = 255 - AlphaOf(s);
  const Pixel p = *d;
  *d = s + Pack(Div255(RedOf(p) * k), Div255(GreenOf(p) * k), Div255(BlueOf(p) * k),
                Div255(AlphaOf(p) * k));
}

// ---- row kernels: n pixels from d on, no clipping; premultiplied sources -------------------

// `s` over `d`: opaque runs copied, transparent runs skipped, the rest blended.
void ComposeRow(Pixel* d, const Pixel* s, int n);
// The same in two halves, for a row composed many times: the runs of a row that draw (chunks
// of 16 pixels, transparent ones left out), then the row composed by them.
struct Run {
  int start = 0, end = 0;
  bool opaque = false;  // copied; otherwise blended
};
void FindRuns(const Pixel* s, int n, std::vector<Run>& runs);
void ComposeRuns(Pixel* d, const Pixel* s, const std::vector<Run>& runs);
// The runs of a row gathered through `columns` (n texel columns, never decreasing) from a
// texel row whose runs are [begin, end): the pixels that come from each run. Opaque runs stay
// opaque only with `keepOpaque` (a tint that leaves alpha whole).
void MapRuns(const Run* begin, const Run* end, const int* columns, int n, bool keepOpaque,
             std::vector<Run>& runs);
// `s` over `d`, every pixel blended.
void BlendRow(Pixel* d, const Pixel* s, int n);
// One colour over every pixel.
void FillRow(Pixel* d, Pixel s, int n);
// `color` scaled by each coverage byte (0..255) over the pixels.
void CoverRow(Pixel* d, const uint8_t* coverage, int n, Pixel color);
// d[i] = row[index[i]].
void GatherRow(Pixel* d, const Pixel* row, const int* index, int n);
// d[i] = s[i] scaled by `k` (d may be s).
void ScaleRow(Pixel* d, const Pixel* s, int n, const ChannelScale& k);
// RGBA bytes (not premultiplied) to premultiplied pixels.
void PremultiplyRgbaRow(Pixel* d, const uint8_t* rgba, int n);
// Opaque pixels to RGB bytes.
void ToRgbRow(uint8_t* rgb, const Pixel* s, int n);

// ---- spans and shapes: clipped to the target ------------------------------------------------

// Premultiplied `s` (n pixels) over the row y from x on.
void ComposeSpan(const Target& t, int x, int y, const Pixel* s, int n);
// Glyph coverage (n bytes, 0..255) at (x, y) in `color`: the one function text is drawn through.
void BlendCoverageRow(const Target& t, int x, int y, const uint8_t* coverage, int n, Rgba color);
// The pixels whose centres lie in [x0, x1) x [y0, y1), in one colour.
void FillBox(const Target& t, float x0, float y0, float x1, float y1, Rgba c);
// One pixel wide, the colour blended from `ca` to `cb`.
void Line(const Target& t, Vector2 a, Vector2 b, Color ca, Color cb);

namespace detail {
// Narrows [lo, hi) to the x where 0 <= c + k * x < 1.
inline void Constrain(float c, float k, float& lo, float& hi) {
  if (k == 0) {
    if (!(c >= 0 && c < 1)) lo = hi;
    return;
  }
  const float x0 = -c / k, x1 = (1 - c) / k;
  if (k > 0) {
    lo = std::max(lo, x0), hi = std::min(hi, x1);
  } else {
    lo = std::max(lo, x1), hi = std::min(hi, x0);
  }
}
inline int CeilIndex(float v) {
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::ceil(std::clamp(v, -1.0e7f, 1.0e7f)));
}
// Rows of premultiplied pixels that a shape is shaded into before it is composed; one per
// thread (a shape never draws another while it shades).
std::vector<Pixel>& ShapeRow(size_t n);
}  // namespace detail

// A place in a parallelogram is (a, b), 0 <= a, b < 1 along u and along v.
constexpr float kBelowOne = 0.99999f;

// The box of pixels a parallelogram may cover, a pixel wider on every side than its corners.
ClipBox BoundingBox(Vector2 p0, Vector2 u, Vector2 v);

// The pixels of a parallelogram whose sides lie along the axes, within the clip, and where
// each column and row lies in it.
struct AxisCover {
  ClipBox box;
  Vector2 p0, u, v;
  float A(int x) const {
    return std::clamp((static_cast<float>(x) + 0.5f - p0.x) / u.x, 0.0f, kBelowOne);
  }
  float B(int y) const {
    return std::clamp((static_cast<float>(y) + 0.5f - p0.y) / v.y, 0.0f, kBelowOne);
  }
};
inline bool AxisAligned(Vector2 u, Vector2 v) {
  return u.y == 0 && v.x == 0 && u.x != 0 && v.y != 0;
}
AxisCover CoverAxisAligned(const Target& t, Vector2 p0, Vector2 u, Vector2 v);

// Composes shade(a, b), a premultiplied pixel (0 leaves it), into every pixel whose centre lies
// in the parallelogram p0 + a * u + b * v.
template <class Shader>
void FillParallelogram(const Target& t, Vector2 p0, Vector2 u, Vector2 v, Shader&& shade) {
  const float det = u.x * v.y - u.y * v.x;
  if (!(std::fabs(det) > 1e-9f)) return;
  if (t.Measuring()) return t.Reach(BoundingBox(p0, u, v));
  const float ia = v.y / det, ib = -v.x / det;  // a = ia * (qx - p0x) + ib * (qy - p0y)
  const float ja = -u.y / det, jb = u.x / det;  // b = ja * (qx - p0x) + jb * (qy - p0y)
  const float ys[4] = {p0.y, p0.y + u.y, p0.y + v.y, p0.y + u.y + v.y};
  const float miny = *std::min_element(ys, ys + 4), maxy = *std::max_element(ys, ys + 4);
  const int y0 = std::max({t.clip.y0, 0, detail::CeilIndex(miny - 0.5f)});
  const int y1 = std::min({t.clip.y1, t.h, detail::CeilIndex(maxy - 0.5f)});
  const int cx0 = std::max(t.clip.x0, 0), cx1 = std::min(t.clip.x1, t.w);
  for (int y = y0; y < y1; ++y) {
    const float cy = static_cast<float>(y) + 0.5f - p0.y;
    const float ca = ib * cy - ia * p0.x;
    const float cb = jb * cy - ja * p0.x;
    float lo = -1.0e7f, hi = 1.0e7f;
    detail::Constrain(ca, ia, lo, hi);
    detail::Constrain(cb, ja, lo, hi);
    if (!(lo < hi)) continue;
    const int x0 = std::max(cx0, detail::CeilIndex(lo - 0.5f));
    const int x1 = std::min(cx1, detail::CeilIndex(hi - 0.5f));
    if (x0 >= x1) continue;
    std::vector<Pixel>& row = detail::ShapeRow(static_cast<size_t>(x1 - x0));
    for (int x = x0; x < x1; ++x) {
      // From x itself, not stepped along the row, so that a clipped row gets the same values.
      const float cx = static_cast<float>(x) + 0.5f;
      const float a = std::clamp(ca + ia * cx, 0.0f, kBelowOne);
      const float b = std::clamp(cb + ja * cx, 0.0f, kBelowOne);
      row[static_cast<size_t>(x - x0)] = shade(a, b);
    }
    ComposeRow(t.At(x0, y), row.data(), x1 - x0);
  }
}

// The same in one premultiplied colour, a row fill at a time where the sides lie along the axes.
void FillSolid(const Target& t, Vector2 p0, Vector2 u, Vector2 v, Pixel color);

}  // namespace engine::raster
