/*
 * Turns a text command into glyph coverage blended onto a target. The text is laid out at the size
 * its rectangle has on the target, so the layout counts in target pixels and the axes passed on
 * have length one. Glyphs then go one of two ways: unrotated text blends bitmap rows at whole
 * pixels, and other placements look up target pixels through the inverse of the axes. On a
 * measuring target both ways report the glyph's box and draw nothing.
 */
#include "engine/framebuffer/detail/TextDraw.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace engine::fbpass {
namespace {

constexpr float kUpright = 1e-4f;

bool Upright(Vector2 across, Vector2 down) {
  return std::fabs(across.x - 1) < kUpright && std::fabs(across.y) < kUpright &&
         std::fabs(down.x) < kUpright && std::fabs(down.y - 1) < kUpright;
}

int Round(float v) {
  // Halves go up, also below zero: 2.5 gives 3 and -2.5 gives -2. The clamp keeps a huge
  // coordinate within int range before the cast.
  return static_cast<int>(std::floor(std::clamp(v, -1.0e7f, 1.0e7f) + 0.5f));
}

// The glyph's coverage at whole pixels: its pen and baseline rounded, as the font's own
// rasteriser places a glyph at an integer origin.
void DrawUpright(const raster::Target& t, const text::GlyphBitmap& g, float penX, float baseY,
                 raster::Rgba c) {
  const int x = Round(penX) + g.x0, y = Round(baseY) + g.y0;
  if (t.Measuring()) return t.Reach({x, y, x + g.w, y + g.h});
  // Rows are limited to the clip in glyph terms: with y = -3 and clip.y0 = 0 the first row drawn
  // is 3.
  const int from = std::max(0, t.clip.y0 - y), to = std::min(g.h, t.clip.y1 - y);
  for (int row = from; row < to; ++row) {
    raster::BlendCoverageRow(
        t, x, y + row, g.coverage.data() + static_cast<size_t>(row) * static_cast<size_t>(g.w), g.w,
        c);
  }
}

// Each target pixel whose centre falls on the glyph's box takes the coverage under it.
void DrawMapped(const raster::Target& t, const text::GlyphBitmap& g, Vector2 corner, Vector2 across,
                Vector2 down, raster::Rgba c) {
  const float det = across.x * down.y - across.y * down.x;
  // Axes that are parallel or zero cover no area and would divide by zero below. The negated test
  // also turns away a NaN.
  if (!(std::fabs(det) > 1e-9f)) return;
  const float w = static_cast<float>(g.w), h = static_cast<float>(g.h);
  const Vector2 pts[4] = {corner, corner + across * w, corner + down * h,
                          corner + across * w + down * h};
  float x0 = pts[0].x, x1 = pts[0].x, y0 = pts[0].y, y1 = pts[0].y;
  for (const Vector2& p : pts) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  // The pixels whose centres the glyph's box may hold, whatever the clip.
  const raster::ClipBox box{Round(x0 - 0.5f), Round(y0 - 0.5f), Round(x1 + 0.5f), Round(y1 + 0.5f)};
  if (t.Measuring()) return t.Reach(box);
  const int ix0 = std::max({t.clip.x0, 0, box.x0}), ix1 = std::min({t.clip.x1, t.w, box.x1});
  const int iy0 = std::max({t.clip.y0, 0, box.y0}), iy1 = std::min({t.clip.y1, t.h, box.y1});
  if (ix0 >= ix1 || iy0 >= iy1) return;
  static thread_local std::vector<uint8_t> row;
  row.assign(static_cast<size_t>(ix1 - ix0), 0);
  for (int y = iy0; y < iy1; ++y) {
    bool any = false;
    for (int x = ix0; x < ix1; ++x) {
      const float qx = static_cast<float>(x) + 0.5f - corner.x;
      const float qy = static_cast<float>(y) + 0.5f - corner.y;
      // Solves q = a * across + b * down for the glyph column a and row b. A mirrored placement
      // has a negative det, and dividing by it keeps a and b right.
      const float a = (qx * down.y - qy * down.x) / det;
      const float b = (across.x * qy - across.y * qx) / det;
      uint8_t k = 0;
      if (a >= 0 && a < w && b >= 0 && b < h) {
        k = g.coverage[static_cast<size_t>(b) * static_cast<size_t>(g.w) + static_cast<size_t>(a)];
      }
      row[static_cast<size_t>(x - ix0)] = k;
      any = any || k != 0;
    }
    if (any) raster::BlendCoverageRow(t, ix0, y, row.data(), ix1 - ix0, c);
  }
}

}  // namespace

void DrawLayout(const raster::Target& t, const text::Layout& layout, Vector2 origin, Vector2 across,
                Vector2 down) {
  const bool upright = Upright(across, down);
  for (const text::PlacedGlyph& pg : layout.glyphs) {
    const raster::Rgba c = raster::ToRgba(pg.color);
    if (c.a <= 0) continue;
    const text::GlyphBitmap& g = pg.face->Glyph(pg.glyph, pg.bold, pg.italic);
    // A glyph without a bitmap, such as a blank, has nothing to draw; the pen needs no step here,
    // as positions come with the layout.
    if (g.w == 0 || g.h == 0) continue;
    if (upright) {
      DrawUpright(t, g, origin.x + pg.x, origin.y + pg.baseline, c);
    } else {
      const Vector2 corner = origin + across * (pg.x + static_cast<float>(g.x0)) +
                             down * (pg.baseline + static_cast<float>(g.y0));
      DrawMapped(t, g, corner, across, down, c);
    }
  }
}

void DrawTextCommand(const raster::Target& t, const TextDraw& d) {
  const Placement& p = d.rect;
  // Written as negated comparisons so that a NaN size returns here too, before the divisions by
  // width and height.
  if (d.text.empty() || !(p.width > 0) || !(p.height > 0)) return;
  if (raster::Channel(d.color.a) <= 0) return;
  const float lenU = std::hypot(p.u.x, p.u.y), lenV = std::hypot(p.v.x, p.v.y);
  if (!(lenU > 0) || !(lenV > 0) || !std::isfinite(lenU) || !std::isfinite(lenV)) return;
  text::TextSettings s;
  s.text = d.text;
  s.fontSize = d.fontSize;
  s.fontStyle = d.fontStyle;
  s.alignment = text::AlignmentOf(d.alignment);
  s.lineSpacing = d.lineSpacing;
  s.richText = d.supportRichText;
  s.wrap = d.horizontalOverflow == HorizontalWrapMode::Wrap;
  s.truncate = d.verticalOverflow == VerticalWrapMode::Truncate;
  s.bestFit = d.resizeTextForBestFit;
  s.minSize = d.resizeTextMinSize;
  s.maxSize = d.resizeTextMaxSize;
  s.color = d.color;
  // The last two ratios are target pixels per rectangle unit: a rectangle 100 wide shown along a u
  // of length 200 is laid out 200 wide at scale 2.
  const text::Layout layout =
      text::LayOut(s, d.fonts, lenU, lenV, lenU / p.width, lenV / p.height, text::Fonts::Current());
  // The rectangle's top-left corner, and its axes: v points up the rectangle, layouts run down.
  DrawLayout(t, layout, p.p0 + p.v, p.u * (1 / lenU), p.v * (-1 / lenV));
}

}  // namespace engine::fbpass
