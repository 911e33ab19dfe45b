// Pixel work of the frame buffer: blending, boxes, parallelograms, lines and rows of glyph
// coverage on an RGB target (top row first). A pixel is covered when its centre is, with
// half-open edges, so that two rectangles that share an edge never both paint it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/core/Math.h"

namespace engine::raster {

struct Target {
  uint8_t* px;
  int w, h;
};

// Half-open pixel bounds.
struct ClipBox {
  int x0, y0, x1, y1;
};

inline ClipBox Whole(const Target& t) {
  return {0, 0, t.w, t.h};
}

// Source over destination, 0..255 channels.
inline void Blend(uint8_t* d, int r, int g, int b, int a) {
  if (a >= 255) {
    d[0] = static_cast<uint8_t>(r), d[1] = static_cast<uint8_t>(g), d[2] = static_cast<uint8_t>(b);
    return;
  }
  if (a <= 0) return;
  const int k = 255 - a;
  // round(x / 255) for 0 <= x <= 255 * 255, without a division.
  auto div255 = [](int x) { return static_cast<uint8_t>((x + 128 + ((x + 128) >> 8)) >> 8); };
  d[0] = div255(r * a + d[0] * k);
  d[1] = div255(g * a + d[1] * k);
  d[2] = div255(b * a + d[2] * k);
}

// A colour as 0..255 channels (clamped).
struct Rgba {
  int r = 255, g = 255, b = 255, a = 255;
};
inline int Channel(float v) {
  return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}
inline Rgba ToRgba(Color c) {
  return {Channel(c.r), Channel(c.g), Channel(c.b), Channel(c.a)};
}

void FillBox(const Target& t, float x0, float y0, float x1, float y1, Rgba c, ClipBox clip);
// A row of coverage (glyphs): pixel (x + i, y) gets `c` at c.a * coverage[i] / 255 over it,
// for 0 <= i < n; pixels outside `clip` or the target are left alone. Text drawing reaches
// the pixels only through this.
void BlendCoverageRow(const Target& t, int x, int y, const uint8_t* coverage, int n, Rgba c,
                      ClipBox clip);
// One pixel wide, the colour blended from `ca` to `cb`.
void Line(const Target& t, Vector2 a, Vector2 b, Color ca, Color cb, ClipBox clip);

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
  return static_cast<int>(std::ceil(std::clamp(v, -1.0e7f, 1.0e7f)));
}
}  // namespace detail

// Calls shade(a, b, pixel) for every pixel whose centre lies in the parallelogram
// p0 + a * u + b * v (0 <= a, b < 1), clipped to `clip`. The shader blends on its own.
template <class Shader>
void FillParallelogram(const Target& t, Vector2 p0, Vector2 u, Vector2 v, ClipBox clip,
                       Shader&& shade) {
  const float det = u.x * v.y - u.y * v.x;
  if (!(std::fabs(det) > 1e-9f)) return;
  const float ia = v.y / det, ib = -v.x / det;  // a = ia * (qx - p0x) + ib * (qy - p0y)
  const float ja = -u.y / det, jb = u.x / det;  // b = ja * (qx - p0x) + jb * (qy - p0y)
  const float ys[4] = {p0.y, p0.y + u.y, p0.y + v.y, p0.y + u.y + v.y};
  const float miny = *std::min_element(ys, ys + 4), maxy = *std::max_element(ys, ys + 4);
  const int y0 = std::max(clip.y0, std::max(0, detail::CeilIndex(miny - 0.5f)));
  const int y1 = std::min(std::min(clip.y1, t.h), detail::CeilIndex(maxy - 0.5f));
  const int cx0 = std::max(clip.x0, 0), cx1 = std::min(clip.x1, t.w);
  constexpr float kBelowOne = 0.99999f;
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
    float a = ca + ia * (static_cast<float>(x0) + 0.5f);
    float b = cb + ja * (static_cast<float>(x0) + 0.5f);
    uint8_t* d =
        t.px + (static_cast<size_t>(y) * static_cast<size_t>(t.w) + static_cast<size_t>(x0)) * 3;
    for (int x = x0; x < x1; ++x, d += 3, a += ia, b += ja) {
      shade(std::clamp(a, 0.0f, kBelowOne), std::clamp(b, 0.0f, kBelowOne), d);
    }
  }
}

// The fast form for parallelograms whose sides lie along the axes (overlay UI without
// rotation): col(a) runs once per covered column and row(b) once per covered row, and
// pixel(colValue, rowValue, dst) once per pixel. Returns false, drawing nothing, when the
// sides are not axis-aligned.
template <class Col, class Row, class Pixel>
bool FillAxisAligned(const Target& t, Vector2 p0, Vector2 u, Vector2 v, ClipBox clip, Col&& col,
                     Row&& row, Pixel&& pixel) {
  if (u.y != 0 || v.x != 0 || u.x == 0 || v.y == 0) return false;
  constexpr float kBelowOne = 0.99999f;
  const float xa = std::min(p0.x, p0.x + u.x), xb = std::max(p0.x, p0.x + u.x);
  const float ya = std::min(p0.y, p0.y + v.y), yb = std::max(p0.y, p0.y + v.y);
  const int x0 = std::max({clip.x0, 0, detail::CeilIndex(xa - 0.5f)});
  const int x1 = std::min({clip.x1, t.w, detail::CeilIndex(xb - 0.5f)});
  const int y0 = std::max({clip.y0, 0, detail::CeilIndex(ya - 0.5f)});
  const int y1 = std::min({clip.y1, t.h, detail::CeilIndex(yb - 0.5f)});
  if (x0 >= x1 || y0 >= y1) return true;
  static thread_local std::vector<int> columns;
  columns.resize(static_cast<size_t>(x1 - x0));
  for (int x = x0; x < x1; ++x) {
    const float a = (static_cast<float>(x) + 0.5f - p0.x) / u.x;
    columns[static_cast<size_t>(x - x0)] = col(std::clamp(a, 0.0f, kBelowOne));
  }
  for (int y = y0; y < y1; ++y) {
    const float b = (static_cast<float>(y) + 0.5f - p0.y) / v.y;
    const int r = row(std::clamp(b, 0.0f, kBelowOne));
    uint8_t* d =
        t.px + (static_cast<size_t>(y) * static_cast<size_t>(t.w) + static_cast<size_t>(x0)) * 3;
    for (int i = 0, n = x1 - x0; i < n; ++i, d += 3) pixel(columns[static_cast<size_t>(i)], r, d);
  }
  return true;
}

}  // namespace engine::raster
