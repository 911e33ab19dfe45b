// How the commands of the UI tree and the line batches are drawn.
//
// A command's placement maps each covered pixel back to (a, b), its place in the rectangle
// (0..1 from the left and from the bottom), and the graphic's kind says what colour (a, b)
// has. Textures are sampled nearest-texel from their converted pixels (TexturePixels.h) and
// tinted as premultiplied pixels. Where the sides lie along the axes (overlay UI without
// rotation) and the mapping is separable (the texel column from a alone, the row from b
// alone), a texel row is gathered and tinted once and composed into every screen row it
// covers; a row drawn at the texture's own size with no tint is composed straight from the
// texture, and its opaque runs are copies.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <variant>

#include "engine/framebuffer/detail/Passes.h"
#include "engine/framebuffer/detail/TextDraw.h"
#include "engine/framebuffer/detail/TexturePixels.h"

namespace engine::fbpass {
namespace {

using raster::Pixel;
using raster::Target;
using View = TexturePixels::View;

constexpr int kSkipRow = -1;

bool SameRun(const raster::Run& a, const raster::Run& b) {
  return a.start == b.start && a.end == b.end && a.opaque == b.opaque;
}

// Draws a texture through a mapping that is separable in a and b: col(a) gives a texel column
// (the view's width for none), row(b) a texel row or kSkipRow.
template <class ColFn, class RowFn>
void DrawSeparable(const Target& t, const Placement& p, const View& tex,
                   const raster::ChannelScale& k, ColFn&& col, RowFn&& row) {
  if (!raster::AxisAligned(p.u, p.v)) {
    raster::FillParallelogram(t, p.p0, p.u, p.v, [&](float a, float b) -> Pixel {
      const int r = row(b);
      return r == kSkipRow ? 0 : raster::Scaled(tex.Row(r)[col(a)], k);
    });
    return;
  }
  const raster::AxisCover cover = raster::CoverAxisAligned(t, p.p0, p.u, p.v);
  const raster::ClipBox box = cover.box;
  if (box.Empty()) return;
  if (t.Measuring()) return t.Reach(box);
  const int n = box.x1 - box.x0;
  static thread_local std::vector<int> columns, local;
  static thread_local std::vector<Pixel> line, tinted;
  static thread_local std::vector<raster::Run> runs;
  columns.resize(static_cast<size_t>(n));
  bool contiguous = true, rising = true;
  int first = tex.w, last = 0;
  for (int i = 0; i < n; ++i) {
    const int c = col(cover.A(box.x0 + i));
    columns[static_cast<size_t>(i)] = c;
    contiguous = contiguous && c == columns[0] + i;
    rising = rising && c < tex.w && (i == 0 || c >= columns[static_cast<size_t>(i) - 1]);
    first = std::min(first, c);
    last = std::max(last, c);
  }
  const bool tint = !k.Identity();
  const bool direct = contiguous && !tint;
  // Tint the texels before spreading them when there are fewer of them than pixels.
  const int texels = last - first + 1;
  const bool tintFirst = tint && texels < n;
  if (tintFirst) {
    local.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      local[static_cast<size_t>(i)] = columns[static_cast<size_t>(i)] - first;
    }
    tinted.resize(static_cast<size_t>(texels));
  }
  if (!direct) line.resize(static_cast<size_t>(n));
  int made = kSkipRow;
  const Pixel* source = nullptr;
  const raster::Run *mappedFrom = nullptr, *mappedTo = nullptr;
  for (int y = box.y0; y < box.y1; ++y) {
    const int r = row(cover.B(y));
    if (r == kSkipRow) continue;
    if (r != made) {
      made = r;
      if (direct) {
        source = tex.Row(r) + columns[0];
      } else if (tintFirst) {
        raster::ScaleRow(tinted.data(), tex.Row(r) + first, texels, k);
        raster::GatherRow(line.data(), tinted.data(), local.data(), n);
        source = line.data();
      } else {
        raster::GatherRow(line.data(), tex.Row(r), columns.data(), n);
        if (tint) raster::ScaleRow(line.data(), line.data(), n, k);
        source = line.data();
      }
      // Where the row may be copied comes from the texture's runs when the columns keep
      // their order; otherwise from the pixels themselves.
      if (rising) {
        // Rows of a sprite mostly share their runs; map them again only when they differ.
        const raster::Run *begin = tex.RunsBegin(r), *end = tex.RunsEnd(r);
        if (!mappedFrom || !std::equal(begin, end, mappedFrom, mappedTo, SameRun)) {
          raster::MapRuns(begin, end, columns.data(), n, k.a == 65536, runs);
          mappedFrom = begin;
          mappedTo = end;
        }
      } else {
        raster::FindRuns(source, n, runs);
      }
    }
    raster::ComposeRuns(t.At(box.x0, y), source, runs);
  }
}

// ---- images -----------------------------------------------------------------------------

// Whether (a, b) is inside the filled part of a Filled image.
bool InFill(const ImageDraw& img, float a, float b) {
  const float amount = std::clamp(img.fillAmount, 0.0f, 1.0f);
  if (amount >= 1) return true;
  if (amount <= 0) return false;
  constexpr float kPi = std::numbers::pi_v<float>;
  switch (img.fillMethod) {
    case FillMethod::Horizontal:
      return img.fillOrigin == 1 ? a >= 1 - amount : a < amount;
    case FillMethod::Vertical:
      return img.fillOrigin == 1 ? b >= 1 - amount : b < amount;
    default:
      break;
  }
  // Radial fills: the angle swept from a start direction around a pivot, clockwise or not.
  Vector2 pivot, start;
  float span = 2 * kPi;
  const int o = img.fillOrigin & 3;
  if (img.fillMethod == FillMethod::Radial90) {
    static const Vector2 kPivots[4] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    static const Vector2 kClockwiseStart[4] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}};
    pivot = kPivots[o];
    start = kClockwiseStart[o];
    if (!img.fillClockwise) start = {start.y, -start.x};  // the other edge, 90 degrees on
    span = kPi / 2;
  } else if (img.fillMethod == FillMethod::Radial180) {
    static const Vector2 kPivots[4] = {{0.5f, 0}, {0, 0.5f}, {0.5f, 1}, {1, 0.5f}};
    static const Vector2 kClockwiseStart[4] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}};
    pivot = kPivots[o];
    start = kClockwiseStart[o];
    if (!img.fillClockwise) start = {-start.x, -start.y};
    span = kPi;
  } else {
    static const Vector2 kStarts[4] = {
        {0, -1}, {1, 0}, {0, 1}, {-1, 0}};  // bottom, right, top, left
    pivot = {0.5f, 0.5f};
    start = kStarts[o];
  }
  const Vector2 d{a - pivot.x, b - pivot.y};
  const float cross = start.x * d.y - start.y * d.x;  // > 0: d lies counter-clockwise of start
  const float dot = start.x * d.x + start.y * d.y;
  float angle = std::atan2(img.fillClockwise ? -cross : cross, dot);
  if (angle < 0) angle += 2 * kPi;
  return angle <= amount * span;
}

void DrawImage(const Target& t, TexturePixels& textures, const ImageDraw& img) {
  if (img.tint.a <= 0) return;
  const Placement& p = img.rect;
  // Whatever an image draws lies in its rectangle.
  if (t.Measuring()) return t.Reach(raster::BoundingBox(p.p0, p.u, p.v));
  const bool filled = img.type == ImageType::Filled;
  // A texture gone since the frame was collected draws as a plain rectangle, as the next
  // frame's command (which has no texture) will.
  const View tex = img.texture.texture ? textures.Get(img.texture.texture) : View{};
  if (!tex) {
    const Pixel c = img.tint.Solid();
    if (!filled) return raster::FillSolid(t, p.p0, p.u, p.v, c);
    if (c == 0) return;
    raster::FillParallelogram(t, p.p0, p.u, p.v,
                              [&](float a, float b) { return InFill(img, a, b) ? c : 0; });
    return;
  }
  const raster::ChannelScale k = img.tint.Scale();
  const Rect sr = img.spriteRect;
  const Placement& q = img.shown;
  const bool separableFill = !filled || img.fillAmount >= 1 ||
                             img.fillMethod == FillMethod::Horizontal ||
                             img.fillMethod == FillMethod::Vertical;
  switch (img.type) {
    case ImageType::Simple:
    case ImageType::Filled:
      if (separableFill) {
        // Outside a straight fill a whole column (horizontal) or row (vertical) is left out.
        const bool cutColumns = filled && img.fillMethod == FillMethod::Horizontal;
        const bool cutRows = filled && img.fillMethod == FillMethod::Vertical;
        DrawSeparable(
            t, q, tex, k,
            [&](float a) {
              if (cutColumns && !InFill(img, a, 0.5f)) return tex.w;
              return tex.ColumnOf(sr.x + a * sr.width);
            },
            [&](float b) {
              if (cutRows && !InFill(img, 0.5f, b)) return kSkipRow;
              return tex.RowOf(sr.y + b * sr.height);
            });
        return;
      }
      raster::FillParallelogram(t, q.p0, q.u, q.v, [&](float a, float b) -> Pixel {
        if (!InFill(img, a, b)) return 0;
        return raster::Scaled(tex.At(sr.x + a * sr.width, sr.y + b * sr.height), k);
      });
      return;
    case ImageType::Tiled: {
      const float tileW = sr.width * img.unit, tileH = sr.height * img.unit;
      if (!(tileW > 0 && tileH > 0)) return;
      raster::FillParallelogram(t, q.p0, q.u, q.v, [&](float a, float b) {
        const float lx = std::fmod(a * p.width, tileW) / tileW;
        const float ly = std::fmod(b * p.height, tileH) / tileH;
        return raster::Scaled(tex.At(sr.x + lx * sr.width, sr.y + ly * sr.height), k);
      });
      return;
    }
    case ImageType::Sliced: {
      const Vector4 border = img.border;  // left, bottom, right, top in sprite pixels
      float L = border.x * img.unit, B = border.y * img.unit, R = border.z * img.unit,
            T = border.w * img.unit;
      // Borders wider than the rectangle shrink together, as the engine's UI does.
      if (L + R > p.width && L + R > 0) {
        const float f = p.width / (L + R);
        L *= f, R *= f;
      }
      if (B + T > p.height && B + T > 0) {
        const float f = p.height / (B + T);
        B *= f, T *= f;
      }
      auto axis = [](float x, float size, float lo, float hi, float tlo, float thi, float tsize,
                     bool& centre) {
        if (x < lo) return x / lo * tlo;
        if (x >= size - hi) return tsize - (size - x) / hi * thi;
        centre = true;
        const float mid = size - lo - hi;
        return tlo + (mid > 0 ? (x - lo) / mid : 0) * (tsize - tlo - thi);
      };
      raster::FillParallelogram(t, q.p0, q.u, q.v, [&](float a, float b) -> Pixel {
        bool cx = false, cy = false;
        const float tx = axis(a * p.width, p.width, L, R, border.x, border.z, sr.width, cx);
        const float ty = axis(b * p.height, p.height, B, T, border.y, border.w, sr.height, cy);
        if (cx && cy && !img.fillCenter) return 0;
        return raster::Scaled(tex.At(sr.x + tx, sr.y + ty), k);
      });
      return;
    }
  }
}

void DrawRawImage(const Target& t, TexturePixels& textures, const RawImageDraw& img) {
  if (img.tint.a <= 0) return;
  const Placement& p = img.rect;
  if (t.Measuring()) return t.Reach(raster::BoundingBox(p.p0, p.u, p.v));
  const View tex = img.texture.texture ? textures.Get(img.texture.texture) : View{};
  if (!tex) return raster::FillSolid(t, p.p0, p.u, p.v, img.tint.Solid());
  const float u0 = img.uvRect.x * static_cast<float>(tex.w),
              du = img.uvRect.width * static_cast<float>(tex.w);
  const float v0 = img.uvRect.y * static_cast<float>(tex.h),
              dv = img.uvRect.height * static_cast<float>(tex.h);
  DrawSeparable(
      t, p, tex, img.tint.Scale(), [&](float a) { return tex.ColumnOf(u0 + a * du); },
      [&](float b) { return tex.RowOf(v0 + b * dv); });
}

// ---- lines ------------------------------------------------------------------------------

void DrawLines(const Target& t, const LinesDraw& lines) {
  for (const LinesDraw::Segment& s : lines.segments) raster::Line(t, s.a, s.b, s.ca, s.cb);
}

}  // namespace

void Draw(const Target& t, TexturePixels& textures, const Command& command) {
  struct Visitor {
    const Target& t;
    TexturePixels& textures;
    void operator()(const ImageDraw& d) const { DrawImage(t, textures, d); }
    void operator()(const RawImageDraw& d) const { DrawRawImage(t, textures, d); }
    void operator()(const TextDraw& d) const { DrawTextCommand(t, d); }
    void operator()(const LinesDraw& d) const { DrawLines(t, d); }
    void operator()(const GuiDraw& d) const { DrawGuiRecord(t, d); }
  };
  std::visit(Visitor{t, textures}, command);
}

}  // namespace engine::fbpass
