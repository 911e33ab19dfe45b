/*
 * Loads the default font, chooses fonts for texts, and caches glyph coverage per font, size and
 * style. Fonts::Choose gives a text its font and a fallback, Sized finds or makes the SizedFace
 * for a font at a size, and that face maps characters to glyphs, measures them and rasterises them
 * on first use. A null font means the built-in bitmap font all the way through, and glyph 0 means
 * the character is missing. Sweep drops faces of dead fonts and then the least recently used ones
 * over the budget, so a SizedFace reference should not be kept across frames.
 */
#include "engine/framebuffer/Fonts.h"

#include <stb_truetype.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/core/GameContext.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine/framebuffer/BitmapFont.h"
#include "engine/player/Time.h"

namespace engine {
namespace {

const Setting& DefaultFontSetting() {
  static const Setting& s = Settings::Define(
      "text.default_font", "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
      "TrueType or OpenType font file for texts that name no font of their own, and for the "
      "characters their font lacks (a collection's first face); empty or unreadable: the "
      "built-in ASCII bitmap font");
  return s;
}

// The bitmap font's quads are laid out for size 10 with capitals from y = 0 down to 7, the
// baseline; a line is 12 high.
constexpr float kBitmapBaseline = 7;
// Eight above the baseline and four below it add up to the 12 of a line. Descent is negative, as
// in the metrics read from font files.
constexpr float kBitmapAscent = 8, kBitmapDescent = -4;
// Slant of the italic made from an upright outline, as x per y.
constexpr float kSlant = 0.2f;
// Neither axis of one glyph's coverage grows past this.
constexpr int kLargestGlyph = 4096;

// An empty error means success. An empty file opens without an error and is left for Font::Check
// to judge.
std::string ReadFontFile(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return {};
  }
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) error = "read error";
  return std::move(s).str();
}

// Sizes are cached in steps of 1/64 pixel, from 1 to 1024: 12.5 becomes 800, and Sized divides it
// back to 12.5. NaN and infinity become 1 first, as clamping and rounding a NaN gives no usable
// key.
int SizeKey(float size) {
  if (!std::isfinite(size)) size = 1;
  return static_cast<int>(std::lround(std::clamp(size, 1.0f, 1024.0f) * 64.0f));
}

}  // namespace

// Touching the accessor is what registers the setting, so it can be listed before any text is
// drawn.
void DefineTextSettings() {
  DefaultFontSetting();
}

namespace text {
namespace {

// Bold from the regular outline: each pixel as strong as the strongest of the `extra` to its
// left, so strokes widen by `extra` pixels.
GlyphBitmap Widen(const GlyphBitmap& g, int extra) {
  if (g.w == 0 || extra <= 0) return g;
  GlyphBitmap out{g.x0, g.y0, g.w + extra, g.h, {}};
  out.coverage.assign(static_cast<size_t>(out.w) * static_cast<size_t>(out.h), 0);
  for (int y = 0; y < g.h; ++y) {
    const uint8_t* src = g.coverage.data() + static_cast<size_t>(y) * static_cast<size_t>(g.w);
    uint8_t* dst = out.coverage.data() + static_cast<size_t>(y) * static_cast<size_t>(out.w);
    for (int x = 0; x < g.w; ++x) {
      // The maximum, not a sum, keeps solid strokes from overflowing a byte. With extra = 1 the
      // row 0, 200, 0 becomes 0, 200, 200, 0; the left edge stays where it was.
      for (int k = 0; k <= extra; ++k) dst[x + k] = std::max(dst[x + k], src[x]);
    }
  }
  return out;
}

// Italic from the upright outline: each row moved right by its height over the baseline.
GlyphBitmap Slant(const GlyphBitmap& g) {
  if (g.w == 0) return g;
  auto shift = [&](int row) {
    // Rows above the baseline have negative y and move right, those below it move left. Measured
    // at the pixel's centre, the row at y = -10 shifts by 1.9, rounded to 2, and the row at y = 4
    // by -0.9, rounded to -1.
    return static_cast<int>(std::lround(-(static_cast<float>(g.y0 + row) + 0.5f) * kSlant));
  };
  // The shift only falls from top to bottom, so the first and last rows give its extremes. For
  // rows -10 to 4 they are 2 and -1: the bitmap grows 3 pixels wider and starts 1 further left,
  // and subtracting lo keeps each row inside it.
  const int lo = std::min(shift(0), shift(g.h - 1)), hi = std::max(shift(0), shift(g.h - 1));
  GlyphBitmap out{g.x0 + lo, g.y0, g.w + hi - lo, g.h, {}};
  out.coverage.assign(static_cast<size_t>(out.w) * static_cast<size_t>(out.h), 0);
  for (int y = 0; y < g.h; ++y) {
    std::memcpy(out.coverage.data() + static_cast<size_t>(y) * static_cast<size_t>(out.w) +
                    static_cast<size_t>(shift(y) - lo),
                g.coverage.data() + static_cast<size_t>(y) * static_cast<size_t>(g.w),
                static_cast<size_t>(g.w));
  }
  return out;
}

}  // namespace

SizedFace::SizedFace(Fonts& owner, const Font* font, float sizeX, float sizeY)
    : owner_(owner), font_(font), sizeX_(sizeX), sizeY_(sizeY) {
  // Bold widens strokes by one pixel per 24 of height and by at least one: 30 gives 1, 48 gives 2.
  boldExtra_ = std::max(1.0f, std::round(sizeY / 24.0f));
  if (!font_) {
    scaleX_ = sizeX / 10.0f, scaleY_ = sizeY / 10.0f;
    ascent_ = kBitmapAscent * scaleY_;
    descent_ = kBitmapDescent * scaleY_;
    return;
  }
  const stbtt_fontinfo& face = font_->Face();
  scaleX_ = stbtt_ScaleForMappingEmToPixels(&face, sizeX);
  scaleY_ = stbtt_ScaleForMappingEmToPixels(&face, sizeY);
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&face, &ascent, &descent, &gap);
  ascent_ = static_cast<float>(ascent) * scaleY_;
  descent_ = static_cast<float>(descent) * scaleY_;
  lineGap_ = static_cast<float>(gap) * scaleY_;
}

// For the bitmap font the glyph number is the character code itself, which Advance and Rasterise
// cast back to a char.
int SizedFace::GlyphOf(char32_t cp) const {
  if (!font_) return cp >= 32 && cp < 127 ? static_cast<int>(cp) : 0;
  // Checked before the cast, since a large enough char32_t would turn negative as an int.
  if (cp > 0x10FFFF) return 0;
  const int glyph = stbtt_FindGlyphIndex(&font_->Face(), static_cast<int>(cp));
  // A character map may name glyphs the font does not have.
  return glyph < font_->Face().numGlyphs ? glyph : 0;
}

float SizedFace::Advance(int glyph) const {
  // Asked at size 10, where the bitmap font's own scale is 1, so that scaleX_ is applied once.
  if (!font_) return font::Advance(static_cast<char>(glyph), 10) * scaleX_;
  int advance = 0, bearing = 0;
  stbtt_GetGlyphHMetrics(&font_->Face(), glyph, &advance, &bearing);
  return static_cast<float>(advance) * scaleX_;
}

float SizedFace::Kern(int left, int right) const {
  // The bitmap font has no kerning, and a missing character has no pair to look up.
  if (!font_ || left == 0 || right == 0) return 0;
  return static_cast<float>(stbtt_GetGlyphKernAdvance(&font_->Face(), left, right)) * scaleX_;
}

GlyphBitmap SizedFace::Rasterise(int glyph) const {
  GlyphBitmap g;
  if (!font_) {
    // The quads of the character at size 10, scaled per axis; each pixel covered by the
    // share of its area that quads cover.
    std::vector<font::Quad> quads;
    font::Quads(std::string(1, static_cast<char>(glyph)), 10, quads);
    if (quads.empty()) return g;
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (font::Quad& q : quads) {
      // Moves the baseline to y = 0, so parts above it get negative y just as with outline glyphs.
      q = {q.x0 * scaleX_, (q.y0 - kBitmapBaseline) * scaleY_, q.x1 * scaleX_,
           (q.y1 - kBitmapBaseline) * scaleY_};
      x0 = std::min(x0, q.x0), y0 = std::min(y0, q.y0);
      x1 = std::max(x1, q.x1), y1 = std::max(y1, q.y1);
    }
    // Floor on the low side and ceil on the high side take in every pixel that a quad touches even
    // partly.
    g.x0 = static_cast<int>(std::floor(x0));
    g.y0 = static_cast<int>(std::floor(y0));
    g.w = std::min(kLargestGlyph, static_cast<int>(std::ceil(x1)) - g.x0);
    g.h = std::min(kLargestGlyph, static_cast<int>(std::ceil(y1)) - g.y0);
    std::vector<float> area(static_cast<size_t>(g.w) * static_cast<size_t>(g.h), 0.0f);
    for (const font::Quad& q : quads) {
      // Starts at the quad's own first row and leaves once past its last, so pixels far from the
      // quad are not visited.
      for (int y = std::max(0, static_cast<int>(std::floor(q.y0)) - g.y0); y < g.h; ++y) {
        const float py = static_cast<float>(y + g.y0);
        const float cy = std::min(py + 1, q.y1) - std::max(py, q.y0);
        if (py >= q.y1) break;
        if (cy <= 0) continue;
        for (int x = std::max(0, static_cast<int>(std::floor(q.x0)) - g.x0); x < g.w; ++x) {
          const float px = static_cast<float>(x + g.x0);
          if (px >= q.x1) break;
          const float cx = std::min(px + 1, q.x1) - std::max(px, q.x0);
          // Overlap in x times overlap in y is the share of the pixel covered. A quad from x = 0.5
          // to 2 that fills the row's height adds 0.5 to pixel 0, which is stored as 128, and 1 to
          // pixel 1, stored as 255.
          if (cx > 0) area[static_cast<size_t>(y) * static_cast<size_t>(g.w) + x] += cx * cy;
        }
      }
    }
    g.coverage.resize(area.size());
    for (size_t i = 0; i < area.size(); ++i) {
      // Quads that overlap can add up to more than 1, which would not fit the byte.
      g.coverage[i] = static_cast<uint8_t>(std::lround(std::min(area[i], 1.0f) * 255.0f));
    }
    return g;
  }
  const stbtt_fontinfo& face = font_->Face();
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  stbtt_GetGlyphBitmapBox(&face, glyph, scaleX_, scaleY_, &x0, &y0, &x1, &y1);
  g.x0 = x0, g.y0 = y0;
  g.w = std::clamp(x1 - x0, 0, kLargestGlyph);
  g.h = std::clamp(y1 - y0, 0, kLargestGlyph);
  // Blank glyphs such as a space keep their position but carry no pixels; Widen and Slant return
  // them unchanged because w is 0.
  if (g.w == 0 || g.h == 0) return GlyphBitmap{x0, y0, 0, 0, {}};
  g.coverage.assign(static_cast<size_t>(g.w) * static_cast<size_t>(g.h), 0);
  // The row stride equals the width, so rows are packed without padding, as Widen and Slant
  // expect.
  stbtt_MakeGlyphBitmap(&face, g.coverage.data(), g.w, g.h, g.w, scaleX_, scaleY_, glyph);
  return g;
}

const GlyphBitmap& SizedFace::Glyph(int glyph, bool bold, bool italic) {
  // The two low bits hold the style: glyph 5 in bold italic is 5 * 4 + 2 + 1 = 23.
  const uint32_t key = static_cast<uint32_t>(glyph) << 2 | (bold ? 2u : 0u) | (italic ? 1u : 0u);
  auto it = glyphs_.find(key);
  if (it != glyphs_.end()) return it->second;
  GlyphBitmap g;
  if (bold || italic) {
    // Styles are derived from the cached regular glyph, so the outline is rasterised once for all
    // four. The nested call may insert into glyphs_, which is why the iterator from above is not
    // used again.
    g = Glyph(glyph, false, false);
    if (bold) g = Widen(g, static_cast<int>(boldExtra_));
    if (italic) g = Slant(g);
  } else {
    g = Rasterise(glyph);
    // Counts real rasterisations only; widened and slanted copies are not included.
    ++owner_.rasterised_;
  }
  // The nested call has already added the regular glyph's bytes, so only this entry's own are
  // added here.
  bytes_ += g.coverage.size();
  return glyphs_.emplace(key, std::move(g)).first->second;
}

Fonts& Fonts::Current() {
  KEEL_ASSERT_MAIN_THREAD();
  return GameSlot<Fonts>();
}

const std::shared_ptr<Font>& Fonts::Default() {
  // Every text of a frame asks: the setting is read once a frame.
  const int64_t now = Time::frameCount();
  if (defaultLoaded_ && defaultFrame_ == now) return default_;
  defaultFrame_ = now;
  const std::string path = DefaultFontSetting().Str();
  // An unchanged path keeps the earlier outcome, including a failed load with its null font.
  if (defaultLoaded_ && path == defaultPath_) return default_;
  // Set before the file is read, so an unreadable font is tried and warned about once per path,
  // not once per frame.
  defaultLoaded_ = true;
  defaultPath_ = path;
  default_.reset();
  if (path.empty()) return default_;
  std::string error;
  std::string bytes = ReadFontFile(path, error);
  if (error.empty()) error = Font::Check(bytes);
  if (!error.empty()) {
    Log::Warning("text: the default font " + path + " cannot be read (" + error +
                 "); texts are drawn in the built-in bitmap font, ASCII only");
    return default_;
  }
  default_ = Font::Decode(path, std::move(bytes));
  return default_;
}

// The second member is the font for characters the first one lacks. A null pointer there stands
// for the bitmap font, while nullopt means there is no second font to try, as when the text
// already uses the default.
FontChoice Fonts::Choose(const std::shared_ptr<Font>& own) {
  const std::shared_ptr<Font>& fallback = Default();
  if (!Alive(own) || own == fallback) return {fallback, std::nullopt};
  return {own, fallback};
}

SizedFace& Fonts::Sized(const std::shared_ptr<Font>& font, float sizeX, float sizeY) {
  // A dead font's face is still whole: a command drawn before it died is measured with it.
  const Font* f = font.get();
  // Object ids start at 1, so 0 is free for the bitmap font.
  Entry& entry = entries_[f ? f->InstanceId() : 0];
  if (f && entry.font.expired()) entry.font = font;
  // Marks the entry that has no font to watch; without it Sweep would take the bitmap font for a
  // dead one.
  entry.bitmap = !f;
  const std::pair<int, int> key{SizeKey(sizeX), SizeKey(sizeY)};
  std::unique_ptr<SizedFace>& face = entry.sizes[key];
  if (!face) {
    // Built from the rounded key rather than the size asked for, so a cached face does not depend
    // on which of several nearly equal sizes came first.
    face = std::make_unique<SizedFace>(*this, f, static_cast<float>(key.first) / 64.0f,
                                       static_cast<float>(key.second) / 64.0f);
  }
  // Stamped on every request, which protects the face from Sweep during this frame and the next.
  face->lastUsed = Time::frameCount();
  return *face;
}

size_t Fonts::CachedBytes() const {
  size_t total = 0;
  for (const auto& [id, entry] : entries_) {
    for (const auto& [key, face] : entry.sizes) total += face->Bytes();
  }
  return total;
}

void Fonts::Sweep() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    const std::shared_ptr<Font> font = it->second.font.lock();
    // Faces of dead or freed fonts go whatever the budget says, since no new text will choose
    // them.
    const bool gone = !it->second.bitmap && !Alive(font);
    it = gone ? entries_.erase(it) : std::next(it);
  }
  size_t total = CachedBytes();
  if (total <= budget_) return;
  const int64_t now = Time::frameCount();
  struct Old {
    int64_t lastUsed;
    Entry* entry;
    std::pair<int, int> key;
  };
  std::vector<Old> old;
  for (auto& [id, entry] : entries_) {
    for (auto& [key, face] : entry.sizes) {
      // Faces used in this frame or the last one are spared, even if the total then stays over
      // budget: at frame 100 a face last used in 98 may go, one used in 99 may not. The Entry
      // pointers remain valid because entries_ itself is not changed from here on.
      if (face->lastUsed < now - 1) old.push_back({face->lastUsed, &entry, key});
    }
  }
  std::sort(old.begin(), old.end(),
            [](const Old& a, const Old& b) { return a.lastUsed < b.lastUsed; });
  for (const Old& o : old) {
    if (total <= budget_) break;
    auto it = o.entry->sizes.find(o.key);
    // Subtracted before the erase, which destroys the face.
    total -= it->second->Bytes();
    o.entry->sizes.erase(it);
  }
}

void Fonts::SweepOncePerFrame() {
  const int64_t now = Time::frameCount();
  // Later calls in the same frame return here, so the walk over all cached faces is paid for once.
  if (now == sweptFrame_) return;
  sweptFrame_ = now;
  Sweep();
}

}  // namespace text
}  // namespace engine
