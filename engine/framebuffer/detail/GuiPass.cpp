// The immediate-mode GUI over the picture: frames as flat translucent boxes, texts in the
// default TrueType font as the GUI measured them (TextLayout.h), each record clipped to its
// window or scroll view. GUI coordinates are the target's own (top-left origin, y down). Each
// visible record becomes one command, a copy of what its drawing reads.
#include <algorithm>
#include <cmath>

#include "engine/framebuffer/TextLayout.h"
#include "engine/framebuffer/detail/Passes.h"
#include "engine/framebuffer/detail/TextDraw.h"
#include "engine/gui/Gui.h"

namespace engine::fbpass {
namespace {

using raster::Target;

constexpr Color kWindow{0.16f, 0.16f, 0.16f, 0.9f};
constexpr Color kBox{0.1f, 0.1f, 0.1f, 0.6f};
constexpr Color kButton{0.36f, 0.36f, 0.36f, 0.95f};
constexpr Color kCheckBox{0.28f, 0.28f, 0.28f, 1};
constexpr Color kCheck{0.86f, 0.86f, 0.86f, 1};
constexpr Color kThumb{0.58f, 0.58f, 0.58f, 0.9f};
constexpr float kInset = 2;

Color Times(Color a, Color b) {
  return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a};
}

raster::ClipBox ClipOf(Rect clip) {
  auto lo = [](float v) { return raster::detail::CeilIndex(v - 0.5f); };
  return {lo(clip.x), lo(clip.y), lo(clip.x + clip.width), lo(clip.y + clip.height)};
}

void Fill(const Target& t, Rect r, Color c) {
  raster::FillBox(t, r.x, r.y, r.x + r.width, r.y + r.height, raster::ToRgba(c));
}

// The record's text at the top left of `box`, placed in it by the record's alignment.
void Print(const Target& t, Rect box, const GuiDraw& rec) {
  if (rec.text.empty() || raster::Channel(rec.contentColor.a) <= 0) return;
  text::TextSettings s = text::PlainText(rec.text, rec.fontSize);
  s.alignment = rec.alignment;
  s.color = rec.contentColor;
  const text::Layout layout =
      text::LayOut(s, rec.fonts, box.width, box.height, 1, 1, text::Fonts::Current());
  DrawLayout(t, layout, {box.x, box.y}, {1, 0}, {0, 1});
}

Rect Inset(Rect r, float left, float top, float right, float bottom) {
  return {r.x + left, r.y + top, std::max(0.0f, r.width - left - right),
          std::max(0.0f, r.height - top - bottom)};
}

}  // namespace

void CollectGui(std::vector<DrawItem>& out) {
  const text::FontChoice fonts = text::Fonts::Current().Choose(nullptr);
  int64_t index = 0;
  for (const GuiRecord& rec : Gui::FrameRecordsRef()) {
    if (!rec.Visible()) continue;
    GuiDraw d;
    d.element = rec.element;
    d.rect = rec.rect;
    d.clip = rec.clip;
    d.text = rec.text;
    d.fonts = fonts;
    d.contentColor = rec.contentColor;
    d.backgroundColor = rec.backgroundColor;
    d.fontSize = rec.fontSize;
    d.alignment = rec.alignment;
    d.on = rec.on;
    out.push_back({kGuiRecordIds + index++, std::move(d), {}});
  }
}

void DrawGuiRecord(const Target& target, const GuiDraw& rec) {
  const Target t = raster::Within(target, ClipOf(rec.clip));
  switch (rec.element) {
    case GuiElement::Window:
      Fill(t, rec.rect, Times(kWindow, rec.backgroundColor));
      Print(t, Inset(rec.rect, kInset, kInset, kInset, 0), rec);
      break;
    case GuiElement::Box:
      Fill(t, rec.rect, Times(kBox, rec.backgroundColor));
      Print(t, Inset(rec.rect, kInset, kInset, kInset, kInset), rec);
      break;
    case GuiElement::Button:
      Fill(t, rec.rect, Times(kButton, rec.backgroundColor));
      Print(t, Inset(rec.rect, kInset, kInset, kInset, kInset), rec);
      break;
    case GuiElement::Toggle: {
      const float side = std::min(12.0f, rec.rect.height);
      const Rect box{rec.rect.x + 3, rec.rect.y + (rec.rect.height - side) / 2, side, side};
      Fill(t, box, Times(kCheckBox, rec.backgroundColor));
      if (rec.on) Fill(t, Inset(box, 3, 3, 3, 3), Times(kCheck, rec.contentColor));
      Print(t, Inset(rec.rect, 18, kInset, kInset, kInset), rec);
      break;
    }
    case GuiElement::Label:
      Print(t, Inset(rec.rect, kInset, kInset, kInset, kInset), rec);
      break;
    case GuiElement::Scrollbar:
      Fill(t, rec.rect, Times(kThumb, rec.backgroundColor));
      break;
    case GuiElement::ScrollView:
    case GuiElement::DragArea:
      break;
  }
}

}  // namespace engine::fbpass
