// What one picture is made of, as plain values: the draw list of a frame.
//
// Every graphic, line batch and GUI record of a frame becomes one item whose command holds
// every value its drawing reads: where it lies on the screen, its colours, its texture and that
// texture's version, its text and how the text is set. Drawing reads only the command, never
// the scene, so two equal commands draw the same pixels. Comparing this frame's list with the
// last one's therefore says exactly which parts of the picture changed; the comparison is each
// command's defaulted operator==, which takes in any member added later. Whoever teaches the
// frame buffer to draw something new adds what it reads to a command, never reads the scene
// while drawing. Commands hold their textures and fonts, so what a list names stays alive for as
// long as the list does.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/assets/Texture2D.h"
#include "engine/core/Math.h"
#include "engine/framebuffer/Fonts.h"
#include "engine/framebuffer/detail/Raster.h"
#include "engine/gui/Gui.h"
#include "engine/ui/Image.h"
#include "engine/ui/Text.h"

namespace engine::fbpass {

// What one graphic covers on the target: p0 + a * u + b * v.
struct Placement {
  Vector2 p0, u, v;
  float width = 0, height = 0;  // the rectangle in its own units
  bool operator==(const Placement&) const = default;
};

// Tint and alpha of a graphic, as multipliers of 0..255 channels (256 = 1).
struct Tint {
  int r = 256, g = 256, b = 256, a = 256;
  bool operator==(const Tint&) const = default;
  // The tint as a scale of premultiplied pixels.
  raster::ChannelScale Scale() const {
    const auto ka = static_cast<uint32_t>(a);
    return {static_cast<uint32_t>(r) * ka, static_cast<uint32_t>(g) * ka,
            static_cast<uint32_t>(b) * ka, ka * 256};
  }
  // The colour of a plain rectangle.
  raster::Pixel Solid() const {
    return raster::Premultiply({(255 * r) >> 8, (255 * g) >> 8, (255 * b) >> 8, (255 * a) >> 8});
  }
};

// A texture as drawn: null when there is none or it has gone.
struct TextureRef {
  std::shared_ptr<Texture2D> texture;
  uint64_t version = 0;
  int w = 0, h = 0;
  bool operator==(const TextureRef&) const = default;
};

struct ImageDraw {
  Placement rect;   // the graphic's rectangle
  Placement shown;  // the part the sprite fills (narrower with preserveAspect)
  Tint tint;
  TextureRef texture;  // none: a plain rectangle of the colour
  Rect spriteRect;
  float unit = 1;  // canvas units a sprite pixel
  Vector4 border;
  ImageType type = ImageType::Simple;
  bool fillCenter = true;
  FillMethod fillMethod = FillMethod::Radial360;
  float fillAmount = 1;
  int fillOrigin = 0;
  bool fillClockwise = true;
  bool operator==(const ImageDraw&) const = default;
};

struct RawImageDraw {
  Placement rect;
  Tint tint;
  TextureRef texture;  // none: a plain rectangle of the colour
  Rect uvRect;
  bool operator==(const RawImageDraw&) const = default;
};

// A text as the layout reads it (engine/framebuffer/TextLayout.h): every field of the Text
// that changes its pixels, with its fonts resolved, and its colour with the effective alpha.
struct TextDraw {
  Placement rect;
  Color color;
  std::string text;
  text::FontChoice fonts;
  int fontSize = 14;
  FontStyle fontStyle = FontStyle::Normal;
  TextAnchor alignment = TextAnchor::UpperLeft;
  float lineSpacing = 1;
  bool supportRichText = true;
  HorizontalWrapMode horizontalOverflow = HorizontalWrapMode::Wrap;
  VerticalWrapMode verticalOverflow = VerticalWrapMode::Truncate;
  bool resizeTextForBestFit = false;
  int resizeTextMinSize = 10, resizeTextMaxSize = 40;
  bool operator==(const TextDraw&) const = default;
};

// One Gl line batch, its segments already on the target.
struct LinesDraw {
  struct Segment {
    Vector2 a, b;
    Color ca, cb;
    bool operator==(const Segment&) const = default;
  };
  std::vector<Segment> segments;
  bool operator==(const LinesDraw&) const = default;
};

// One immediate-mode GUI record.
struct GuiDraw {
  GuiElement element = GuiElement::Label;
  Rect rect, clip;
  std::string text;
  text::FontChoice fonts;  // the default font
  Color contentColor, backgroundColor;
  int fontSize = 14;
  Vector2 alignment;
  bool on = false;
  bool operator==(const GuiDraw&) const = default;
};

using Command = std::variant<ImageDraw, RawImageDraw, TextDraw, LinesDraw, GuiDraw>;

struct DrawItem {
  // The graphic's instance id; line batches and GUI records are known by their place in the
  // frame, in ranges no instance id reaches.
  int64_t id = 0;
  Command command;
  // The pixels the command may touch, measured when first needed.
  std::optional<raster::ClipBox> reach;
};

constexpr int64_t kLineBatchIds = int64_t{1} << 40;
constexpr int64_t kGuiRecordIds = int64_t{1} << 41;

}  // namespace engine::fbpass
