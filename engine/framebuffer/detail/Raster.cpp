#include "engine/framebuffer/detail/Raster.h"

namespace engine::raster {

void FillBox(const Target& t, float x0, float y0, float x1, float y1, Rgba c, ClipBox clip) {
  const int ix0 = std::max({clip.x0, 0, detail::CeilIndex(x0 - 0.5f)});
  const int ix1 = std::min({clip.x1, t.w, detail::CeilIndex(x1 - 0.5f)});
  const int iy0 = std::max({clip.y0, 0, detail::CeilIndex(y0 - 0.5f)});
  const int iy1 = std::min({clip.y1, t.h, detail::CeilIndex(y1 - 0.5f)});
  if (ix0 >= ix1 || iy0 >= iy1 || c.a <= 0) return;
  for (int y = iy0; y < iy1; ++y) {
    uint8_t* d =
        t.px + (static_cast<size_t>(y) * static_cast<size_t>(t.w) + static_cast<size_t>(ix0)) * 3;
    for (int x = ix0; x < ix1; ++x, d += 3) Blend(d, c.r, c.g, c.b, c.a);
  }
}

void BlendCoverageRow(const Target& t, int x, int y, const uint8_t* coverage, int n, Rgba c,
                      ClipBox clip) {
  if (y < std::max(clip.y0, 0) || y >= std::min(clip.y1, t.h) || c.a <= 0) return;
  const int from = std::max({x, clip.x0, 0}), to = std::min({x + n, clip.x1, t.w});
  uint8_t* d =
      t.px + (static_cast<size_t>(y) * static_cast<size_t>(t.w) + static_cast<size_t>(from)) * 3;
  for (int i = from; i < to; ++i, d += 3) {
    const int k = coverage[i - x];
    if (k == 0) continue;
    const int a = (c.a * k + 128 + ((c.a * k + 128) >> 8)) >> 8;  // round(c.a * k / 255)
    Blend(d, c.r, c.g, c.b, a);
  }
}

void Line(const Target& t, Vector2 a, Vector2 b, Color ca, Color cb, ClipBox clip) {
  const float cx0 = static_cast<float>(std::max(clip.x0, 0));
  const float cx1 = static_cast<float>(std::min(clip.x1, t.w));
  const float cy0 = static_cast<float>(std::max(clip.y0, 0));
  const float cy1 = static_cast<float>(std::min(clip.y1, t.h));
  if (!(cx0 < cx1 && cy0 < cy1)) return;
  const float dx = b.x - a.x, dy = b.y - a.y;
  if (!std::isfinite(dx) || !std::isfinite(dy)) return;
  // Cut the segment to the clip box first (Liang-Barsky), so that one far outside costs
  // nothing and the walk stays within int range.
  float t0 = 0, t1 = 1;
  const float p[4] = {-dx, dx, -dy, dy};
  const float q[4] = {a.x - cx0, cx1 - a.x, a.y - cy0, cy1 - a.y};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return;
      continue;
    }
    const float r = q[i] / p[i];
    if (p[i] < 0) {
      t0 = std::max(t0, r);
    } else {
      t1 = std::min(t1, r);
    }
  }
  if (t0 > t1) return;
  const float len = std::max(std::fabs(dx), std::fabs(dy)) * (t1 - t0);
  const int steps = static_cast<int>(std::ceil(len));
  const int ix0 = static_cast<int>(cx0), ix1 = static_cast<int>(cx1);
  const int iy0 = static_cast<int>(cy0), iy1 = static_cast<int>(cy1);
  for (int i = 0; i <= steps; ++i) {
    const float f =
        t0 + (steps > 0 ? (t1 - t0) * static_cast<float>(i) / static_cast<float>(steps) : 0.0f);
    const int x = static_cast<int>(std::floor(a.x + dx * f));
    const int y = static_cast<int>(std::floor(a.y + dy * f));
    if (x < ix0 || x >= ix1 || y < iy0 || y >= iy1) continue;
    const Color c{ca.r + (cb.r - ca.r) * f, ca.g + (cb.g - ca.g) * f, ca.b + (cb.b - ca.b) * f,
                  ca.a + (cb.a - ca.a) * f};
    const Rgba px = ToRgba(c);
    Blend(t.px + (static_cast<size_t>(y) * static_cast<size_t>(t.w) + static_cast<size_t>(x)) * 3,
          px.r, px.g, px.b, px.a);
  }
}

}  // namespace engine::raster
