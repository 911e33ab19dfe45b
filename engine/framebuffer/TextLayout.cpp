/*
 * Turns a styled text into glyphs with pen positions, line by line, inside a rectangle. LayOut
 * parses the tags and hands the result to a Setter, whose At picks a face and glyph for the
 * characters at one size, splits them at newlines into paragraphs and lets Break and Measure make
 * lines of them. With best fit, At runs once per trial size and once more for the size chosen.
 * LayOut then drops lines that overflow, shifts the block by its alignment and walks a pen along
 * the items. Measuring and placing must apply the same kerning and advances, or lines would not
 * end where their widths say.
 */
#include "engine/framebuffer/TextLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace engine::text {
namespace {

constexpr float kSlack = 0.01f;  // pixels: measures that equal a limit fit it

// Characters that draw nothing and need no glyph: joiners and variation selectors (an emoji's
// presentation selector after its '?' would otherwise add a second one).
bool ZeroWidth(char32_t cp) {
  return (cp >= 0x200B && cp <= 0x200F) || cp == 0x2060 || cp == 0xFEFF ||
         (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF);
}

// Closing punctuation that never starts a line, and opening brackets that never end one.
bool NoLineStart(char32_t cp) {
  static constexpr char32_t kClosing[] = {
      U'、', U'。', U'，', U'．', U'：', U'；', U'？', U'！', U'）', U'」', U'』',
      U'】', U'》', U'〉', U'〕', U'］', U'｝', U'’',  U'”',  U'…',  U'～', U'ー',
      U'々', U',',  U'.',  U':',  U';',  U'?',  U'!',  U')',  U']',  U'}',  U'%'};
  return std::find(std::begin(kClosing), std::end(kClosing), cp) != std::end(kClosing);
}
bool NoLineEnd(char32_t cp) {
  static constexpr char32_t kOpening[] = {U'（', U'「', U'『', U'【', U'《', U'〈', U'〔',
                                          U'［', U'｛', U'‘',  U'“',  U'(',  U'[',  U'{'};
  return std::find(std::begin(kOpening), std::end(kOpening), cp) != std::end(kOpening);
}

// One character that is set. cp stays the original even when '?' stands in for it, so line
// breaking still judges the character that was written.
struct Item {
  char32_t cp;
  SizedFace* face;
  int glyph;
  float advance, kern;  // kern: against the item before, when on the same line
  bool bold, italic;
  Color color;
};

// A half-open range of Setting::items. Descent is negative below the baseline, so ascent - descent
// is the line's height; width leaves out trailing spaces.
struct Line {
  size_t begin, end;
  float width, ascent, descent, gap;
};

// The items of one size, and their lines.
struct Setting {
  std::vector<Item> items;
  std::vector<Line> lines;
  float widest = 0;
  float blockHeight = 0;  // of every line
};

// Keeps references to the settings and the styled text, so both must outlive it. At may be called
// again and again with different sizes.
class Setter {
 public:
  Setter(const TextSettings& s, const FontChoice& chosen, const StyledText& styled, float scaleX,
         float scaleY, Fonts& fonts)
      : s_(s),
        styled_(styled),
        scaleX_(scaleX),
        scaleY_(scaleY),
        fonts_(fonts),
        primary_(chosen.primary),
        fallback_(chosen.fallback) {}

  Setting At(int size, float wrapWidth) {
    Setting out;
    // Faces belong to one size, so each run starts afresh. The vector gets its full length here
    // and must not grow below, because `base` refers into it until the paragraphs are broken.
    faces_.assign(styled_.styles.size(), {});
    // Under best fit, sizes from tags grow with the text: with fontSize 14 and a trial size of 28
    // the ratio is 2, and <size=10> is set at 20. Without best fit a tag's size is taken as it is.
    const float ratio = static_cast<float>(size) / static_cast<float>(std::max(1, s_.fontSize));
    const bool baseBold =
        s_.fontStyle == FontStyle::Bold || s_.fontStyle == FontStyle::BoldAndItalic;
    const bool baseItalic =
        s_.fontStyle == FontStyle::Italic || s_.fontStyle == FontStyle::BoldAndItalic;
    Faces& base = FacesOf(0, static_cast<float>(size));
    std::vector<size_t> breaks;  // paragraph ends
    for (const StyledChar& c : styled_.chars) {
      if (c.cp == '\n') {
        // A newline becomes no item, only a paragraph end. "a\n\nb" gives the ends 1, 1 and 2, and
        // the empty paragraph [1, 1) still gets its line.
        breaks.push_back(out.items.size());
        continue;
      }
      const Style& st = styled_.styles[c.style];
      const float em = st.size ? *st.size * (s_.bestFit ? ratio : 1.0f) : static_cast<float>(size);
      Faces& f = FacesOf(c.style, em);
      Item item{c.cp, f.primary,           f.primary->GlyphOf(c.cp), 0,
                0,    st.bold || baseBold, st.italic || baseItalic,  s_.color};
      // Glyph 0 means the face lacks the character.
      if (item.glyph == 0 && f.fallback) {
        item.face = f.fallback;
        item.glyph = f.fallback->GlyphOf(c.cp);
      }
      if (item.glyph == 0) {
        // Dropped only when neither font has a glyph for it; a font that does have one keeps the
        // character.
        if (ZeroWidth(c.cp)) continue;
        Missing(f, item);
      }
      // A tag's colour replaces the text's, but the text's alpha still multiplies in, so fading a
      // text fades its coloured parts too.
      if (st.color) item.color = {st.color->r, st.color->g, st.color->b, st.color->a * s_.color.a};
      item.advance = item.face->Advance(item.glyph) + (item.bold ? item.face->BoldExtra() : 0);
      // Glyph numbers mean something only within their own face, so kerning needs both items to
      // share one. A pair split across lines keeps its value here; it is ignored for the first
      // item of a line.
      if (!out.items.empty() && out.items.back().face == item.face) {
        item.kern = item.face->Kern(out.items.back().glyph, item.glyph);
      }
      out.items.push_back(item);
    }
    // The last paragraph has no newline to end it. This also gives an empty text one line.
    breaks.push_back(out.items.size());
    size_t begin = 0;
    for (size_t end : breaks) {
      Break(out, begin, end, wrapWidth, *base.primary);
      begin = end;
    }
    for (size_t i = 0; i < out.lines.size(); ++i) {
      const Line& l = out.lines[i];
      out.widest = std::max(out.widest, l.width);
      // The last line counts without gap or spacing. Two lines of ascent 10, descent -3 and gap 2
      // at spacing 1 make 15 + 13 = 28.
      out.blockHeight += i + 1 < out.lines.size() ? Advance(l) : l.ascent - l.descent;
    }
    return out;
  }

  // The distance from one line's top to the next; a spacing of zero or less counts as 1.
  float Advance(const Line& l) const {
    return (l.ascent - l.descent + l.gap) * (s_.lineSpacing > 0 ? s_.lineSpacing : 1.0f);
  }

 private:
  struct Faces {
    SizedFace* primary = nullptr;
    SizedFace* fallback = nullptr;
    float em = -1;
  };

  Faces& FacesOf(uint16_t style, float em) {
    Faces& f = faces_[style];
    if (f.em != em) {
      f.em = em;
      f.primary = &fonts_.Sized(primary_, em * scaleX_, em * scaleY_);
      // The test is on the optional, not on the pointer in it: a fallback that is set but null
      // still goes to Sized, as the null in Missing does.
      f.fallback = fallback_ ? &fonts_.Sized(*fallback_, em * scaleX_, em * scaleY_) : nullptr;
    }
    return f;
  }

  // A character no font has: '?' from the first font that has one, the bitmap font last.
  void Missing(const Faces& f, Item& item) {
    for (SizedFace* face : {f.primary, f.fallback}) {
      // The condition also stores the glyph. At reads the advance after this, so the width is that
      // of the '?'.
      if (face && (item.glyph = face->GlyphOf('?')) != 0) {
        item.face = face;
        return;
      }
    }
    item.face = &fonts_.Sized(nullptr, f.em * scaleX_, f.em * scaleY_);
    item.glyph = '?';
  }

  // Greedy lines of the paragraph [begin, end): as many characters as fit, broken at the last
  // place a line may break, or before the character that did not fit when there is none.
  // Spaces where a line breaks belong to neither line.
  void Break(Setting& out, size_t begin, size_t end, float wrapWidth, const SizedFace& base) {
    const std::vector<Item>& items = out.items;
    size_t i = begin;
    for (bool first = true;; first = false) {
      // Only lines after a break skip leading spaces; a paragraph's own indentation stays. If
      // nothing but spaces is left, no further line is made.
      if (!first) {
        while (i < end && items[i].cp == ' ') ++i;
        if (i >= end) return;
      }
      const size_t lineBegin = i;
      size_t j = i, lastBreak = 0;
      float w = 0;
      for (; j < end; ++j) {
        const float step = (j > lineBegin ? items[j].kern : 0) + items[j].advance;
        // Noted before the overflow test, so that a break right before the character that does not
        // fit counts.
        if (j > lineBegin && MayBreakBetween(items[j - 1].cp, items[j].cp)) lastBreak = j;
        // The first character is taken however wide it is, which keeps the loop moving. Spaces may
        // run past the edge, since Measure does not count them at a line's end.
        if (j > lineBegin && items[j].cp != ' ' && w + step > wrapWidth + kSlack) break;
        w += step;
      }
      // With "ab cd", 10 pixels a character and a wrap width of 45, 'd' overflows at j = 4 while
      // lastBreak is 3, so the line is [0, 3) and "cd" starts the next.
      const size_t lineEnd = j < end && lastBreak > lineBegin ? lastBreak : j;
      out.lines.push_back(Measure(items, lineBegin, lineEnd, base));
      if (lineEnd >= end) return;
      i = lineEnd;
    }
  }

  static Line Measure(const std::vector<Item>& items, size_t begin, size_t end,
                      const SizedFace& base) {
    Line l{begin, end, 0, base.Ascent(), base.Descent(), base.LineGap()};
    // An empty line keeps the base face's metrics. Any other starts from extremes, so that a line
    // wholly in a smaller size is not as tall as the base.
    if (begin < end) l.ascent = -1e9f, l.descent = 1e9f, l.gap = 0;
    size_t visible = end;
    while (visible > begin && items[visible - 1].cp == ' ') --visible;
    // Trailing spaces add no width but still count towards the line's height.
    for (size_t k = begin; k < end; ++k) {
      const Item& it = items[k];
      if (k < visible) l.width += (k > begin ? it.kern : 0) + it.advance;
      l.ascent = std::max(l.ascent, it.face->Ascent());
      l.descent = std::min(l.descent, it.face->Descent());
      l.gap = std::max(l.gap, it.face->LineGap());
    }
    return l;
  }

  const TextSettings& s_;
  const StyledText& styled_;
  float scaleX_, scaleY_;
  Fonts& fonts_;
  std::shared_ptr<Font> primary_;
  std::optional<std::shared_ptr<Font>> fallback_;
  std::vector<Faces> faces_;
};

}  // namespace

TextSettings PlainText(std::string_view utf8, int fontSize) {
  TextSettings s;
  // Only a view: the caller's characters must outlive the settings.
  s.text = utf8;
  s.fontSize = fontSize;
  s.richText = false;
  s.wrap = false;
  s.truncate = false;
  return s;
}

Vector2 AlignmentOf(TextAnchor anchor) {
  const int a = static_cast<int>(anchor);
  // Anchors count row by row, three to a row, and a / 3 is a whole division: 5 gives {1, 0.5},
  // right and middle.
  return {static_cast<float>(a % 3) / 2, static_cast<float>(a / 3) / 2};
}

bool IsCjk(char32_t cp) {
  return (cp >= 0x1100 && cp <= 0x11FF) || (cp >= 0x2E80 && cp <= 0x9FFF) ||
         (cp >= 0xA960 && cp <= 0xA97F) || (cp >= 0xAC00 && cp <= 0xD7AF) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
         (cp >= 0xFF00 && cp <= 0xFFEF) || (cp >= 0x1F300 && cp <= 0x1FAFF) ||
         (cp >= 0x20000 && cp <= 0x3FFFF);
}

bool MayBreakBetween(char32_t before, char32_t after) {
  // A space stays with the line before it, and after a space a break is allowed whatever follows,
  // closing punctuation included.
  if (after == ' ') return false;
  if (before == ' ') return true;
  return (IsCjk(before) || IsCjk(after)) && !NoLineStart(after) && !NoLineEnd(before);
}

Layout LayOut(const TextSettings& s, float width, float height, float scaleX, float scaleY,
              Fonts& fonts) {
  return LayOut(s, fonts.Choose(s.font), width, height, scaleX, scaleY, fonts);
}

Vector2 MeasureOf(const Layout& layout) {
  Vector2 out{0, 0};
  for (const LineBox& l : layout.lines) {
    out.x = std::max(out.x, l.width);
    out.y = std::max(out.y, l.top + l.height);
  }
  // Takes out the shift that vertical alignment gave the block. With no lines the result is zero
  // both ways.
  if (!layout.lines.empty()) out.y -= layout.lines.front().top;
  return out;
}

Layout LayOut(const TextSettings& s, const FontChoice& chosen, float width, float height,
              float scaleX, float scaleY, Fonts& fonts) {
  Layout out;
  const StyledText styled = ParseRichText(s.text, s.richText);
  Setter setter(s, chosen, styled, scaleX, scaleY, fonts);
  // An infinite width never overflows, so only newlines end lines.
  const float wrapWidth = s.wrap ? width : std::numeric_limits<float>::infinity();
  int size = std::max(1, s.fontSize);
  if (s.bestFit) {
    // The largest size that fits both ways; sizes fit less as they grow.
    int lo = std::max(1, s.minSize), hi = std::max(lo, s.maxSize);
    // The smallest size stands when nothing fits. For 10 to 40 the first trial is 25, then 33 if
    // that fits.
    size = lo;
    while (lo <= hi) {
      const int mid = lo + (hi - lo) / 2;
      const Setting at = setter.At(mid, wrapWidth);
      if (at.widest <= width + kSlack && at.blockHeight <= height + kSlack) {
        size = mid;
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
  }
  out.fontSize = size;
  const Setting set = setter.At(size, wrapWidth);

  // Lines from the top; under truncation only those that fit whole.
  float top = 0, block = 0;
  for (const Line& l : set.lines) {
    const float ink = l.ascent - l.descent;
    if (s.truncate && top + ink > height + kSlack) break;
    out.lines.push_back({top, ink, l.width, 0});
    // The block ends at the last kept line's bottom, so dropped lines do not affect alignment.
    block = top + ink;
    top += setter.Advance(l);
  }
  // A block taller than the rectangle gives a negative shift: height 20, block 30 and 0.5 move it
  // up by 5, overhanging evenly.
  const float shift = s.alignment.y == 0 ? 0 : (height - block) * s.alignment.y;
  for (size_t i = 0; i < out.lines.size(); ++i) {
    LineBox& box = out.lines[i];
    // The indices match because truncation drops lines only from the end.
    const Line& l = set.lines[i];
    box.top += shift;
    box.left = s.alignment.x == 0 ? 0 : (width - box.width) * s.alignment.x;
    float pen = box.left;
    const float baseline = box.top + l.ascent;
    for (size_t k = l.begin; k < l.end; ++k) {
      const Item& it = set.items[k];
      if (k > l.begin) pen += it.kern;
      // A space draws nothing but still moves the pen.
      if (it.cp != ' ') {
        out.glyphs.push_back({it.face, it.glyph, it.bold, it.italic, pen, baseline, it.color});
      }
      pen += it.advance;
    }
  }
  return out;
}

}  // namespace engine::text
