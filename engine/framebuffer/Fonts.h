// The fonts a game's texts are drawn in, and the glyph cache that makes an unchanged text cost
// no rasterising.
//
// A text's characters come from its own font (a Font asset), then from the default font (the
// file the setting "text.default_font" names, read on the first text drawn and again in the
// first frame after the setting changes), then as '?'. When the default font cannot be read, one
// log line says why and the built-in bitmap font (engine/framebuffer/BitmapFont.h, ASCII only)
// takes its place, so that texts stay legible in Latin.
//
// A font at one pixel size is a SizedFace: its metrics, glyph lookup, and each glyph's coverage
// (bold and italic are made from the regular outline: widened and slanted), rasterised the
// first time the glyph is drawn at that size and kept. Sizes are per axis, so a text scaled
// unevenly by its canvas is rasterised as it shows. Rasterised glyphs stay cached while they
// fit a budget; past it, the sizes least recently used are dropped, never those that the
// current or the previous frame laid out (a text drawn every frame keeps its glyphs). Faces
// of fonts that died go with them.
//
// The cache belongs to the game (a slot of its context): a font asset is the game's, and two
// games draw without a lock. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/assets/Font.h"

namespace engine {

// Settings: "text.default_font".
void DefineTextSettings();

namespace text {

// A glyph's coverage, 0..255 a pixel, rows top first; (x0, y0) is its top-left pixel from the
// pen on the baseline (y down).
struct GlyphBitmap {
  int x0 = 0, y0 = 0, w = 0, h = 0;
  std::vector<uint8_t> coverage;
};

// The fonts a text's characters come from, in order: `primary`, then `fallback` for the
// characters it lacks (none when unset), then '?'; a null font is the bitmap font. Resolved
// when a frame is collected, so that a text whose font dies, or a changed default font, is a
// changed text.
struct FontChoice {
  std::shared_ptr<Font> primary;
  std::optional<std::shared_ptr<Font>> fallback;
  bool operator==(const FontChoice&) const = default;
};

class Fonts;

class SizedFace {
 public:
  // `font` null: the bitmap font. Sizes are em sizes in pixels, across and down.
  SizedFace(Fonts& owner, const Font* font, float sizeX, float sizeY);
  SizedFace(const SizedFace&) = delete;
  SizedFace& operator=(const SizedFace&) = delete;

  // Pixels from the baseline: ascent up (> 0), descent down (< 0), and the gap between lines.
  float Ascent() const { return ascent_; }
  float Descent() const { return descent_; }
  float LineGap() const { return lineGap_; }
  // The glyph of a code point, 0 when the font has none.
  int GlyphOf(char32_t cp) const;
  float Advance(int glyph) const;
  float Kern(int left, int right) const;
  // Extra advance that bold adds at this size.
  float BoldExtra() const { return boldExtra_; }
  // Rasterised on first use.
  const GlyphBitmap& Glyph(int glyph, bool bold, bool italic);

  size_t Bytes() const { return bytes_; }
  int64_t lastUsed = 0;

 private:
  GlyphBitmap Rasterise(int glyph) const;

  Fonts& owner_;
  const Font* font_;
  float sizeX_, sizeY_;
  float scaleX_ = 1, scaleY_ = 1;
  float ascent_ = 0, descent_ = 0, lineGap_ = 0, boldExtra_ = 1;
  std::unordered_map<uint32_t, GlyphBitmap> glyphs_;  // glyph << 2 | bold << 1 | italic
  size_t bytes_ = 0;
};

class Fonts {
 public:
  // The current game's.
  static Fonts& Current();

  // The default font; null when it cannot be read (the bitmap font stands in).
  const std::shared_ptr<Font>& Default();
  // The fonts of a text that names `own` (null or dead: the default font alone).
  FontChoice Choose(const std::shared_ptr<Font>& own);
  // `font` null: the bitmap font (a dead font is still drawn in; Choose says which font a text
  // uses). Sizes are rounded to 1/64 pixel and kept between 1 and 1024 pixels. Valid until the
  // next call of Sweep().
  SizedFace& Sized(const std::shared_ptr<Font>& font, float sizeX, float sizeY);
  // Drops faces of dead fonts, and the least recently used sizes while over the budget.
  void Sweep();

  // Glyphs rasterised by this game so far (tests count them).
  int64_t Rasterised() const { return rasterised_; }
  // Bytes of glyph coverage held; the most that a sweep keeps of sizes that neither this
  // frame nor the one before drew.
  size_t CachedBytes() const;
  void SetBudget(size_t bytes) { budget_ = bytes; }
  // Sweep() once a frame: the frame buffer calls this before it draws, while no layout
  // holds a face.
  void SweepOncePerFrame();

 private:
  friend class SizedFace;
  struct Entry {
    std::weak_ptr<Font> font;  // empty for the bitmap font
    bool bitmap = false;
    std::map<std::pair<int, int>, std::unique_ptr<SizedFace>> sizes;  // by 1/64 pixel sizes
  };

  std::string defaultPath_;
  bool defaultLoaded_ = false;
  std::shared_ptr<Font> default_;
  std::unordered_map<int, Entry> entries_;  // by font instance id, 0 the bitmap font
  int64_t rasterised_ = 0;
  size_t budget_ = 32u << 20;
  int64_t sweptFrame_ = -1;
  int64_t defaultFrame_ = -1;  // the frame that last read the setting
};

}  // namespace text
}  // namespace engine
