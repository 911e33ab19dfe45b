// The UI tree and the line batches, painted in the order a screen would show them.
//
// Every graphic is a rectangle that its UiTransform's world matrix and its canvas's camera
// turn into a parallelogram on the screen; each covered pixel is mapped back to (a, b), its
// place in the rectangle (0..1 from the left and from the bottom), and the graphic's kind
// says what colour (a, b) has. Perspective is approximated by the parallelogram through three
// corners, which is exact for overlay and orthographic canvases.
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "engine/assets/Sprite.h"
#include "engine/assets/Texture2D.h"
#include "engine/framebuffer/BitmapFont.h"
#include "engine/framebuffer/detail/Passes.h"
#include "engine/framebuffer/detail/TextDraw.h"
#include "engine/render/Camera.h"
#include "engine/render/Gl.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/UiTransform.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Image.h"
#include "engine/ui/RawImage.h"
#include "engine/ui/Text.h"

namespace engine::fbpass {
namespace {

using raster::Target;

// What one graphic covers on the target: p0 + a * u + b * v.
struct Placement {
  Vector2 p0, u, v;
  float width = 0, height = 0;  // the rectangle in its own units
};

Vector2 ToTarget(const Target& t, Vector2 screen) {
  return {screen.x, static_cast<float>(t.h) - screen.y};
}

bool Place(const Target& t, const Graphic& g, Placement& out) {
  const UiTransform* rt = g.GetUiTransform();
  if (!rt) return false;
  Canvas* canvas = g.GetCanvas();
  const Camera* camera = canvas ? canvas->EventCamera() : nullptr;
  Vector3 corners[4];  // bottom-left, top-left, top-right, bottom-right
  rt->GetWorldCorners(corners);
  Vector2 s[4];
  for (int i = 0; i < 4; ++i) {
    if (camera) {
      const Vector3 p = camera->WorldToScreenPoint(corners[i]);
      if (!(p.z > 0)) return false;  // behind the camera
      s[i] = {p.x, p.y};
    } else {
      s[i] = {corners[i].x, corners[i].y};
    }
  }
  out.p0 = ToTarget(t, s[0]);
  out.u = ToTarget(t, s[3]) - out.p0;
  out.v = ToTarget(t, s[1]) - out.p0;
  const Rect r = rt->GetRect();
  out.width = r.width;
  out.height = r.height;
  return r.width > 0 && r.height > 0;
}

int Fixed8(float v) {  // 0..256
  return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 256.0f));
}

// Tint and alpha of a graphic, as multipliers of 0..255 texels (>> 8).
struct Tint {
  int r, g, b, a;
};
Tint TintOf(const Graphic& g) {
  return {Fixed8(g.color.r), Fixed8(g.color.g), Fixed8(g.color.b), Fixed8(g.EffectiveAlpha())};
}

inline void Put(uint8_t* d, const uint8_t* texel, const Tint& k) {
  raster::Blend(d, (texel[0] * k.r) >> 8, (texel[1] * k.g) >> 8, (texel[2] * k.b) >> 8,
                (texel[3] * k.a) >> 8);
}

struct Texels {
  const uint8_t* data = nullptr;
  int w = 0, h = 0;
  const uint8_t* At(float tx, float ty) const {
    const int x = std::clamp(static_cast<int>(tx), 0, w - 1);
    const int y = std::clamp(static_cast<int>(ty), 0, h - 1);
    return data + (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4;
  }
  // Byte offsets of a texel column and row, for the separable fast form.
  int Column(float tx) const { return std::clamp(static_cast<int>(tx), 0, w - 1) * 4; }
  int Row(float ty) const { return std::clamp(static_cast<int>(ty), 0, h - 1) * w * 4; }
};

constexpr int kSkip = -1;

// Draws a texture through a mapping that is separable in a and b (column from a alone, row
// from b alone; kSkip leaves the pixel), fast when the placement is axis-aligned.
template <class ColFn, class RowFn>
void DrawSeparable(const Target& t, const Placement& p, const Texels& tex, const Tint& k,
                   ColFn&& col, RowFn&& row) {
  auto pixel = [&](int c, int r, uint8_t* d) {
    if (c == kSkip || r == kSkip) return;
    Put(d, tex.data + r + c, k);
  };
  if (raster::FillAxisAligned(t, p.p0, p.u, p.v, raster::Whole(t), col, row, pixel)) return;
  raster::FillParallelogram(t, p.p0, p.u, p.v, raster::Whole(t),
                            [&](float a, float b, uint8_t* d) { pixel(col(a), row(b), d); });
}

Texels TexelsOf(const std::shared_ptr<Texture2D>& tex) {
  Texels t;
  if (!Alive(tex) || tex->Data().empty()) return t;
  t.data = tex->Data().data();
  t.w = tex->Width();
  t.h = tex->Height();
  return t;
}

void DrawSolid(const Target& t, const Placement& p, const Tint& k) {
  const int r = (255 * k.r) >> 8, g = (255 * k.g) >> 8, b = (255 * k.b) >> 8, a = (255 * k.a) >> 8;
  if (a <= 0) return;
  raster::FillParallelogram(t, p.p0, p.u, p.v, raster::Whole(t),
                            [&](float, float, uint8_t* d) { raster::Blend(d, r, g, b, a); });
}

// ---- images -----------------------------------------------------------------------------

// Whether (a, b) is inside the filled part of a Filled image.
bool InFill(const Image& img, float a, float b) {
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

void DrawImage(const Target& t, const Image& img, const Placement& p) {
  const Tint k = TintOf(img);
  if (k.a <= 0) return;
  const std::shared_ptr<Sprite> sprite = img.ActiveSprite();
  const Texels tex = sprite ? TexelsOf(sprite->Texture()) : Texels{};
  const bool filled = img.type == ImageType::Filled;
  if (!tex.data) {
    if (!filled) return DrawSolid(t, p, k);
    const int r = (255 * k.r) >> 8, g = (255 * k.g) >> 8, b = (255 * k.b) >> 8,
              a = (255 * k.a) >> 8;
    raster::FillParallelogram(t, p.p0, p.u, p.v, raster::Whole(t),
                              [&](float fa, float fb, uint8_t* d) {
                                if (InFill(img, fa, fb)) raster::Blend(d, r, g, b, a);
                              });
    return;
  }
  const Rect sr = sprite->TextureRect();
  // Canvas units per sprite pixel: the canvas's reference of 100 pixels a unit.
  const float unit = 100.0f / (sprite->PixelsPerUnit() > 0 ? sprite->PixelsPerUnit() : 100.0f);

  Placement q = p;
  if (img.preserveAspect && (img.type == ImageType::Simple || filled) && sr.width > 0 &&
      sr.height > 0) {
    const float spriteAspect = sr.width / sr.height, rectAspect = p.width / p.height;
    const Vector2 pivot = img.GetUiTransform()->Pivot();
    if (rectAspect > spriteAspect) {
      const float f = spriteAspect / rectAspect;
      q.p0 = p.p0 + p.u * ((1 - f) * pivot.x);
      q.u = p.u * f;
    } else {
      const float f = rectAspect / spriteAspect;
      q.p0 = p.p0 + p.v * ((1 - f) * pivot.y);
      q.v = p.v * f;
    }
  }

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
              if (cutColumns && !InFill(img, a, 0.5f)) return kSkip;
              return tex.Column(sr.x + a * sr.width);
            },
            [&](float b) {
              if (cutRows && !InFill(img, 0.5f, b)) return kSkip;
              return tex.Row(sr.y + b * sr.height);
            });
        return;
      }
      raster::FillParallelogram(t, q.p0, q.u, q.v, raster::Whole(t),
                                [&](float a, float b, uint8_t* d) {
                                  if (filled && !InFill(img, a, b)) return;
                                  Put(d, tex.At(sr.x + a * sr.width, sr.y + b * sr.height), k);
                                });
      return;
    case ImageType::Tiled: {
      const float tileW = sr.width * unit, tileH = sr.height * unit;
      if (!(tileW > 0 && tileH > 0)) return;
      raster::FillParallelogram(t, q.p0, q.u, q.v, raster::Whole(t),
                                [&](float a, float b, uint8_t* d) {
                                  const float lx = std::fmod(a * p.width, tileW) / tileW;
                                  const float ly = std::fmod(b * p.height, tileH) / tileH;
                                  Put(d, tex.At(sr.x + lx * sr.width, sr.y + ly * sr.height), k);
                                });
      return;
    }
    case ImageType::Sliced: {
      const Vector4 border = sprite->Border();  // left, bottom, right, top in sprite pixels
      float L = border.x * unit, B = border.y * unit, R = border.z * unit, T = border.w * unit;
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
      raster::FillParallelogram(
          t, q.p0, q.u, q.v, raster::Whole(t), [&](float a, float b, uint8_t* d) {
            bool cx = false, cy = false;
            const float tx = axis(a * p.width, p.width, L, R, border.x, border.z, sr.width, cx);
            const float ty = axis(b * p.height, p.height, B, T, border.y, border.w, sr.height, cy);
            if (cx && cy && !img.fillCenter) return;
            Put(d, tex.At(sr.x + tx, sr.y + ty), k);
          });
      return;
    }
  }
}

void DrawRawImage(const Target& t, const RawImage& img, const Placement& p) {
  const Tint k = TintOf(img);
  if (k.a <= 0) return;
  const Texels tex = TexelsOf(img.texture);
  if (!tex.data) return DrawSolid(t, p, k);
  const float u0 = img.uvRect.x * static_cast<float>(tex.w),
              du = img.uvRect.width * static_cast<float>(tex.w);
  const float v0 = img.uvRect.y * static_cast<float>(tex.h),
              dv = img.uvRect.height * static_cast<float>(tex.h);
  DrawSeparable(
      t, p, tex, k, [&](float a) { return tex.Column(u0 + a * du); },
      [&](float b) { return tex.Row(v0 + b * dv); });
}

// ---- texts ------------------------------------------------------------------------------

void DrawText(const Target& t, const Text& text, const Placement& p) {
  DrawTextGraphic(t, text, p.p0, p.u, p.v, p.width, p.height);
}

// ---- lines ------------------------------------------------------------------------------

void DrawBatches(const Target& t) {
  for (const GlBatch& batch : Gl::FrameBatches()) {
    if (batch.mode != GlMode::Lines && batch.mode != GlMode::LineStrip) continue;
    const std::shared_ptr<Camera> camera = batch.camera.lock();
    const bool seen = camera && camera->IsAlive();
    auto project = [&](const GlVertex& v, Vector2& out) {
      const Vector3 world = batch.matrix.MultiplyPoint(v.position);
      if (!seen) {
        out = ToTarget(t, {world.x, world.y});
        return true;
      }
      const Vector3 s = camera->WorldToScreenPoint(world);
      out = ToTarget(t, {s.x, s.y});
      return s.z > 0;
    };
    const size_t n = batch.vertices.size();
    const size_t step = batch.mode == GlMode::Lines ? 2 : 1;
    for (size_t i = 0; i + 1 < n; i += step) {
      Vector2 a, b;
      if (!project(batch.vertices[i], a) || !project(batch.vertices[i + 1], b)) continue;
      raster::Line(t, a, b, batch.vertices[i].color, batch.vertices[i + 1].color, raster::Whole(t));
    }
  }
}

bool OnOverlay(const Graphic& g) {
  Canvas* canvas = g.GetCanvas();
  return !canvas || canvas->EventCamera() == nullptr;
}

}  // namespace

float LineWidth(const std::string& line, int fontSize) {
  float w = 0;
  for (char c : line) w += font::Advance(c, fontSize);
  return w;
}

std::vector<std::string> WrapLines(const std::string& printable, int fontSize, float width) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= printable.size()) {
    size_t end = printable.find('\n', start);
    if (end == std::string::npos) end = printable.size();
    const std::string line = printable.substr(start, end - start);
    if (width <= 0 || LineWidth(line, fontSize) <= width) {
      out.push_back(line);
    } else {
      std::string current;
      float currentW = 0;
      size_t i = 0;
      while (i < line.size()) {
        size_t j = line.find(' ', i);
        if (j == std::string::npos) j = line.size();
        std::string word = line.substr(i, j - i);
        const float space = current.empty() ? 0 : font::Advance(' ', fontSize);
        const float wordW = LineWidth(word, fontSize);
        if (!current.empty() && currentW + space + wordW > width) {
          out.push_back(current);
          current.clear();
          currentW = 0;
        }
        if (current.empty() && wordW > width) {
          // Too long for any line: as many characters as fit, at least one a line.
          std::string piece;
          float pieceW = 0;
          for (char c : word) {
            const float cw = font::Advance(c, fontSize);
            if (!piece.empty() && pieceW + cw > width) {
              out.push_back(piece);
              piece.clear();
              pieceW = 0;
            }
            piece.push_back(c);
            pieceW += cw;
          }
          current = piece;
          currentW = pieceW;
        } else {
          if (!current.empty()) current.push_back(' '), currentW += space;
          current += word;
          currentW += wordW;
        }
        i = j + 1;
      }
      out.push_back(current);
    }
    if (end == printable.size()) break;
    start = end + 1;
  }
  return out;
}

void DrawGraphic(const Target& t, const Graphic& g) {
  Placement p;
  if (!Place(t, g, p)) return;
  if (const auto* img = As<const Image>(&g)) return DrawImage(t, *img, p);
  if (const auto* raw = As<const RawImage>(&g)) return DrawRawImage(t, *raw, p);
  if (const auto* text = As<const Text>(&g)) return DrawText(t, *text, p);
}

void DrawScene(const Target& t) {
  const std::vector<Graphic*> list = Canvas::DrawList();
  for (const Graphic* g : list) {
    if (!OnOverlay(*g)) DrawGraphic(t, *g);
  }
  DrawBatches(t);
  for (const Graphic* g : list) {
    if (OnOverlay(*g)) DrawGraphic(t, *g);
  }
}

}  // namespace engine::fbpass
