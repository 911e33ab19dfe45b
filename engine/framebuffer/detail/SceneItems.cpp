// The UI tree and the line batches of a frame as draw commands.
//
// Every graphic is a rectangle that its UiTransform's world matrix and its canvas's camera
// turn into a parallelogram on the screen (its Placement); a command holds the placement and
// everything else its drawing will read, resolved now: the effective tint, the sprite's
// texture, rectangle and borders, the part a preserved aspect leaves, the text, its settings
// and its fonts. Perspective is approximated by the parallelogram through three corners, which is
// exact for overlay and orthographic canvases.
#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/assets/Sprite.h"
#include "engine/framebuffer/detail/Passes.h"
#include "engine/render/Camera.h"
#include "engine/render/Gl.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/UiTransform.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/RawImage.h"

namespace engine::fbpass {
namespace {

Vector2 OnTarget(int height, Vector2 screen) {
  return {screen.x, static_cast<float>(height) - screen.y};
}

// `camera`: the one the graphic's canvas is seen through, null for an overlay.
bool Place(int height, const Graphic& g, const Camera* camera, Placement& out) {
  const UiTransform* rt = g.GetUiTransform();
  if (!rt) return false;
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
  out.p0 = OnTarget(height, s[0]);
  out.u = OnTarget(height, s[3]) - out.p0;
  out.v = OnTarget(height, s[1]) - out.p0;
  const Rect r = rt->GetRect();
  out.width = r.width;
  out.height = r.height;
  return r.width > 0 && r.height > 0;
}

int Fixed8(float v) {  // 0..256
  return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 256.0f));
}

Tint TintOf(const Graphic& g) {
  return {Fixed8(g.color.r), Fixed8(g.color.g), Fixed8(g.color.b), Fixed8(g.EffectiveAlpha())};
}

TextureRef RefOf(const std::shared_ptr<Texture2D>& texture) {
  TextureRef ref;
  if (!Alive(texture) || texture->Data().empty()) return ref;
  ref.texture = texture;
  ref.version = texture->ContentVersion();
  ref.w = texture->Width();
  ref.h = texture->Height();
  return ref;
}

ImageDraw ImageOf(const Image& img, const Placement& p) {
  ImageDraw d;
  d.rect = p;
  d.shown = p;
  d.tint = TintOf(img);
  d.type = img.type;
  d.fillCenter = img.fillCenter;
  d.fillMethod = img.fillMethod;
  d.fillAmount = img.fillAmount;
  d.fillOrigin = img.fillOrigin;
  d.fillClockwise = img.fillClockwise;
  const std::shared_ptr<Sprite> sprite = img.ActiveSprite();
  if (sprite) d.texture = RefOf(sprite->Texture());
  if (!d.texture.texture) return d;
  const Rect sr = sprite->TextureRect();
  d.spriteRect = sr;
  // Canvas units per sprite pixel: the canvas's reference of 100 pixels a unit.
  d.unit = 100.0f / (sprite->PixelsPerUnit() > 0 ? sprite->PixelsPerUnit() : 100.0f);
  d.border = sprite->Border();
  const bool filled = img.type == ImageType::Filled;
  if (img.preserveAspect && (img.type == ImageType::Simple || filled) && sr.width > 0 &&
      sr.height > 0) {
    const float spriteAspect = sr.width / sr.height, rectAspect = p.width / p.height;
    const Vector2 pivot = img.GetUiTransform()->Pivot();
    if (rectAspect > spriteAspect) {
      const float f = spriteAspect / rectAspect;
      d.shown.p0 = p.p0 + p.u * ((1 - f) * pivot.x);
      d.shown.u = p.u * f;
    } else {
      const float f = rectAspect / spriteAspect;
      d.shown.p0 = p.p0 + p.v * ((1 - f) * pivot.y);
      d.shown.v = p.v * f;
    }
  }
  return d;
}

RawImageDraw RawImageOf(const RawImage& img, const Placement& p) {
  RawImageDraw d;
  d.rect = p;
  d.tint = TintOf(img);
  d.texture = RefOf(img.texture);
  d.uvRect = img.uvRect;
  return d;
}

TextDraw TextOf(const Text& text, const Placement& p) {
  TextDraw d;
  d.rect = p;
  d.color = text.color;
  d.color.a = text.EffectiveAlpha();
  d.text = text.text;
  d.fonts = text::Fonts::Current().Choose(text.font);
  d.fontSize = text.fontSize;
  d.fontStyle = text.fontStyle;
  d.alignment = text.alignment;
  d.lineSpacing = text.lineSpacing;
  d.supportRichText = text.supportRichText;
  d.horizontalOverflow = text.horizontalOverflow;
  d.verticalOverflow = text.verticalOverflow;
  d.resizeTextForBestFit = text.resizeTextForBestFit;
  d.resizeTextMinSize = text.resizeTextMinSize;
  d.resizeTextMaxSize = text.resizeTextMaxSize;
  return d;
}

// Lines and LineStrip batches, each segment seen through the camera it was drawn for.
LinesDraw LinesOf(const GlBatch& batch, int height) {
  LinesDraw d;
  if (batch.mode != GlMode::Lines && batch.mode != GlMode::LineStrip) return d;
  const std::shared_ptr<Camera> camera = batch.camera.lock();
  const bool seen = camera && camera->IsAlive();
  auto project = [&](const GlVertex& v, Vector2& out) {
    const Vector3 world = batch.matrix.MultiplyPoint(v.position);
    if (!seen) {
      out = OnTarget(height, {world.x, world.y});
      return true;
    }
    const Vector3 s = camera->WorldToScreenPoint(world);
    out = OnTarget(height, {s.x, s.y});
    return s.z > 0;
  };
  const size_t n = batch.vertices.size();
  const size_t step = batch.mode == GlMode::Lines ? 2 : 1;
  for (size_t i = 0; i + 1 < n; i += step) {
    Vector2 a, b;
    if (!project(batch.vertices[i], a) || !project(batch.vertices[i + 1], b)) continue;
    d.segments.push_back({a, b, batch.vertices[i].color, batch.vertices[i + 1].color});
  }
  return d;
}

void AddGraphic(int height, const Graphic& g, const Camera* camera, std::vector<DrawItem>& out) {
  Placement p;
  if (!Place(height, g, camera, p)) return;
  const int64_t id = g.InstanceId();
  if (const auto* img = As<const Image>(&g)) {
    out.push_back({id, ImageOf(*img, p), {}});
  } else if (const auto* raw = As<const RawImage>(&g)) {
    out.push_back({id, RawImageOf(*raw, p), {}});
  } else if (const auto* text = As<const Text>(&g)) {
    out.push_back({id, TextOf(*text, p), {}});
  }
}

}  // namespace

void CollectScene(int height, std::vector<DrawItem>& out) {
  static thread_local std::vector<const Graphic*> overlay;
  overlay.clear();
  for (const Graphic* g : Canvas::DrawList()) {
    Canvas* canvas = g->GetCanvas();
    const Camera* camera = canvas ? canvas->EventCamera() : nullptr;
    if (camera) {
      AddGraphic(height, *g, camera, out);
    } else {
      overlay.push_back(g);
    }
  }
  int64_t index = 0;
  for (const GlBatch& batch : Gl::FrameBatches()) {
    LinesDraw lines = LinesOf(batch, height);
    if (!lines.segments.empty()) out.push_back({kLineBatchIds + index, std::move(lines), {}});
    ++index;
  }
  for (const Graphic* g : overlay) AddGraphic(height, *g, nullptr, out);
}

}  // namespace engine::fbpass
