/*
 * Paints boxes, parallelograms, pixel spans and lines onto a target in premultiplied colours.
 * Fills and spans are first cut to both the clip and the target, then written row by row. On a
 * measuring target the same functions report the box they would touch through Reach and write no
 * pixels, so their geometry must stay the same in both modes. Fills with a colour that
 * premultiplies to 0 return early and report nothing.
 */
#include "engine/framebuffer/detail/Raster.h"

namespace engine::raster {

namespace detail {
// One buffer per thread that only grows. It may be longer than n and holds what its last use left;
// a later call on the same thread hands out the same row and may move it.
std::vector<Pixel>& ShapeRow(size_t n) {
  static thread_local std::vector<Pixel> row;
  if (row.size() < n) row.resize(n);
  return row;
}
}  // namespace detail

ClipBox BoundingBox(Vector2 p0, Vector2 u, Vector2 v) {
  const float xs[4] = {p0.x, p0.x + u.x, p0.x + v.x, p0.x + u.x + v.x};
  const float ys[4] = {p0.y, p0.y + u.y, p0.y + v.y, p0.y + u.y + v.y};
  // The margins make the box generous, so that rounding along slanted edges stays inside it. Boxes
  // are half-open: x1 and y1 lie one past the last pixel.
  auto lo = [](const float* a) { return detail::CeilIndex(*std::min_element(a, a + 4)) - 2; };
  auto hi = [](const float* a) { return detail::CeilIndex(*std::max_element(a, a + 4)) + 1; };
  return {lo(xs), lo(ys), hi(xs), hi(ys)};
}

// Needs u along x and v along y, as it ignores u.y and v.x. Either may be negative for a mirrored
// shape: the box is sorted, while p0, u and v go back unchanged. The box may be empty, which
// callers must check.
AxisCover CoverAxisAligned(const Target& t, Vector2 p0, Vector2 u, Vector2 v) {
  const float xa = std::min(p0.x, p0.x + u.x), xb = std::max(p0.x, p0.x + u.x);
  const float ya = std::min(p0.y, p0.y + v.y), yb = std::max(p0.y, p0.y + v.y);
  AxisCover c;
  // A pixel is covered when its centre is: edges at 1.4 and 3.6 take pixels 1 to 3, with centres
  // 1.5 to 3.5. Shapes that share an edge thus neither overlap nor leave a gap.
  c.box = {std::max({t.clip.x0, 0, detail::CeilIndex(xa - 0.5f)}),
           std::max({t.clip.y0, 0, detail::CeilIndex(ya - 0.5f)}),
           std::min({t.clip.x1, t.w, detail::CeilIndex(xb - 0.5f)}),
           std::min({t.clip.y1, t.h, detail::CeilIndex(yb - 0.5f)})};
  c.p0 = p0;
  c.u = u;
  c.v = v;
  return c;
}

void FillSolid(const Target& t, Vector2 p0, Vector2 u, Vector2 v, Pixel color) {
  if (color == 0) return;
  if (!AxisAligned(u, v)) {
    return FillParallelogram(t, p0, u, v, [color](float, float) { return color; });
  }
  const ClipBox box = CoverAxisAligned(t, p0, u, v).box;
  if (box.Empty()) return;
  if (t.Measuring()) return t.Reach(box);
  for (int y = box.y0; y < box.y1; ++y) FillRow(t.At(box.x0, y), color, box.x1 - box.x0);
}

namespace {
// Cuts the span [x, x + n) of row y to the target; false when nothing is left.
bool ClipSpan(const Target& t, int& x, int y, int& n, int& skipped) {
  // With x = -3, n = 10 and a clip starting at 0, x becomes 0, n 7 and skipped 3, the source
  // entries to pass over. When false is returned the arguments are unchanged.
  const int x0 = std::max({x, t.clip.x0, 0});
  const int x1 = std::min({x + n, t.clip.x1, t.w});
  if (y < std::max(t.clip.y0, 0) || y >= std::min(t.clip.y1, t.h) || x0 >= x1) return false;
  skipped = x0 - x;
  x = x0;
  n = x1 - x0;
  return true;
}
}  // namespace

void ComposeSpan(const Target& t, int x, int y, const Pixel* s, int n) {
  int skipped = 0;
  if (!ClipSpan(t, x, y, n, skipped)) return;
  if (t.Measuring()) return t.Reach({x, y, x + n, y + 1});
  ComposeRow(t.At(x, y), s + skipped, n);
}

void BlendCoverageRow(const Target& t, int x, int y, const uint8_t* coverage, int n, Rgba color) {
  const Pixel c = Premultiply(color);
  if (c == 0) return;
  int skipped = 0;
  if (!ClipSpan(t, x, y, n, skipped)) return;
  if (t.Measuring()) return t.Reach({x, y, x + n, y + 1});
  CoverRow(t.At(x, y), coverage + skipped, n, c);
}

void FillBox(const Target& t, float x0, float y0, float x1, float y1, Rgba c) {
  const Pixel color = Premultiply(c);
  if (color == 0) return;
  // The same centre rule as CoverAxisAligned, so a box and an upright rectangle with the same
  // edges cover the same pixels.
  const ClipBox box{std::max({t.clip.x0, 0, detail::CeilIndex(x0 - 0.5f)}),
                    std::max({t.clip.y0, 0, detail::CeilIndex(y0 - 0.5f)}),
                    std::min({t.clip.x1, t.w, detail::CeilIndex(x1 - 0.5f)}),
                    std::min({t.clip.y1, t.h, detail::CeilIndex(y1 - 0.5f)})};
  if (box.Empty()) return;
  if (t.Measuring()) return t.Reach(box);
  for (int y = box.y0; y < box.y1; ++y) FillRow(t.At(box.x0, y), color, box.x1 - box.x0);
}

void Line(const Target& t, Vector2 a, Vector2 b, Color ca, Color cb) {
  // The walk is cut to the whole target, not to the clip, so that its pixels are the same
  // whatever part of the screen is being drawn; the clip only decides which are written.
  const float sx0 = 0, sx1 = static_cast<float>(t.w), sy0 = 0, sy1 = static_cast<float>(t.h);
  if (!(sx0 < sx1 && sy0 < sy1)) return;
  const float dx = b.x - a.x, dy = b.y - a.y;
  // This catches infinite and NaN endpoints too, since their differences are not finite either.
  if (!std::isfinite(dx) || !std::isfinite(dy)) return;
  // Cut the segment to the target first (Liang-Barsky), so that one far outside costs nothing
  // and the walk stays within int range.
  float t0 = 0, t1 = 1;
  // In the order left, right, top, bottom: p is the movement towards an edge, q the distance of a
  // inside it. With p zero the segment runs parallel to that edge and is out if q is negative.
  const float p[4] = {-dx, dx, -dy, dy};
  const float q[4] = {a.x - sx0, sx1 - a.x, a.y - sy0, sy1 - a.y};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return;
      continue;
    }
    const float r = q[i] / p[i];
    // A negative p enters across the edge and raises t0, a positive one leaves and lowers t1. On a
    // target 100 wide, x from -50 to 150 gives t0 = 0.25 and t1 = 0.75.
    if (p[i] < 0) {
      t0 = std::max(t0, r);
    } else {
      t1 = std::min(t1, r);
    }
  }
  if (t0 > t1) return;
  const ClipBox area = Intersection(t.clip, {0, 0, t.w, t.h});
  if (t.Measuring()) {
    const float xa = a.x + dx * t0, xb = a.x + dx * t1, ya = a.y + dy * t0, yb = a.y + dy * t1;
    // One pixel of margin on every side allows for rounding in the walk.
    const ClipBox walk{static_cast<int>(std::floor(std::min(xa, xb))) - 1,
                       static_cast<int>(std::floor(std::min(ya, yb))) - 1,
                       static_cast<int>(std::floor(std::max(xa, xb))) + 2,
                       static_cast<int>(std::floor(std::max(ya, yb))) + 2};
    return t.Reach(walk);
  }
  // Steps follow the longer axis, so neither coordinate moves more than about a pixel a step and
  // the line has no holes. A segment of no length has zero steps and draws one pixel.
  const float len = std::max(std::fabs(dx), std::fabs(dy)) * (t1 - t0);
  const int steps = static_cast<int>(std::ceil(len));
  for (int i = 0; i <= steps; ++i) {
    const float f =
        t0 + (steps > 0 ? (t1 - t0) * static_cast<float>(i) / static_cast<float>(steps) : 0.0f);
    const int x = static_cast<int>(std::floor(a.x + dx * f));
    const int y = static_cast<int>(std::floor(a.y + dy * f));
    // Needed even without a narrower clip: a point cut at the right edge floors to t.w, one past
    // the last pixel.
    if (x < area.x0 || x >= area.x1 || y < area.y0 || y >= area.y1) continue;
    // f runs along the whole segment, not the cut part, so cutting does not shift the colours.
    const Color c{ca.r + (cb.r - ca.r) * f, ca.g + (cb.g - ca.g) * f, ca.b + (cb.b - ca.b) * f,
                  ca.a + (cb.a - ca.a) * f};
    BlendPixel(t.At(x, y), Premultiply(ToRgba(c)));
  }
}

}  // namespace engine::raster
