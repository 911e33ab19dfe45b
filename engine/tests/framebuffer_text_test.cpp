/*
 * Checks how text is laid out, drawn and read from fonts. Drawing tests place a text, run a frame
 * and compare the picture with one that DirectFont makes from the font, or with another picture
 * drawn by the same fixture. Layout rules are tested without drawing, on the lines and glyphs that
 * text::LayOut returns. Tests that draw several pictures destroy a text and run a frame before the
 * next, so that old ink does not mix in. Rich text parsing and the check of font files need no
 * player and stand as plain tests.
 */
#include <gtest/gtest.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/assets/AssetBundle.h"
#include "engine/assets/Font.h"
#include "engine/core/Log.h"
#include "engine/core/Settings.h"
#include "engine/framebuffer/Fonts.h"
#include "engine/framebuffer/FrameBuffer.h"
#include "engine/framebuffer/RichText.h"
#include "engine/framebuffer/TextLayout.h"
#include "engine/gui/Gui.h"
#include "engine/scene/Prefab.h"
#include "engine/testing/Fonts.h"
#include "engine/testing/TempDir.h"
#include "engine/tests/AssetFixtures.h"
#include "engine/tests/UiTestSupport.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Text.h"
#include "engine/ui/UiTypes.h"

namespace engine {
namespace {

using testing_support::MakeRect;

using keel::testing::DirectFont;
using keel::testing::HeiBytes;
using keel::testing::kHei;

using keel::testing::Be;
using keel::testing::BoxCff;
using keel::testing::BoxFont;
using keel::testing::kCharStrings;
using keel::testing::kTopDictOperand;

// A screen with an overlay canvas; texts are white on black and placed by their top-left pixel.
class TextDrawing : public testing_support::UiTest {
 protected:
  static constexpr int kW = 192, kH = 96;
  TextDrawing() {
    DefineTextSettings();
    Screen::SetResolution(kW, kH);
    canvas = SceneObject::Create("Canvas", true);
    canvas->AddComponent<Canvas>();
    attachment = FrameBuffer::Attach();
    // direct is a member, so it was constructed before this body runs and its result can be
    // checked here.
    EXPECT_TRUE(direct.ok);
  }
  ~TextDrawing() override { Screen::SetResolution(1080, 1920); }

  // A text whose rectangle's top-left pixel is (left, top), rows counted from the top.
  std::shared_ptr<Text> TextAt(const std::string& s, int size, int left, int top, int w, int h) {
    // The offset is from centre to centre with y upwards, while top counts downwards: left 10, top
    // 8 and 170 x 80 give (10 + 85 - 96, 48 - 8 - 40) = (-1, 0).
    auto o = MakeRect("Text", canvas.get(), {float(w), float(h)},
                      {left + w / 2.0f - kW / 2.0f, kH / 2.0f - top - h / 2.0f});
    auto t = o->AddComponent<Text>();
    t->text = s;
    t->fontSize = size;
    t->color = {1, 1, 1, 1};
    return t;
  }
  // The red channel of the picture, rows top first.
  static std::vector<int> Picture() {
    // The buffer's rows count from the bottom, so row y here is its row 95 - y. One channel is
    // enough for white on black.
    std::vector<int> out(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x)
        out[y * kW + x] = FrameBuffer::Instance().GetPixel(x, kH - 1 - y).r;
    }
    return out;
  }
  struct Ink {
    int count = 0, x0 = kW, y0 = kH, x1 = -1, y1 = -1;  // y from the top
  };
  static Ink InkOf(const std::vector<int>& px, int threshold = 0) {
    Ink ink;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        // Threshold 0 takes in the soft edges of the glyphs; 128 leaves the strongly covered
        // pixels.
        if (px[y * kW + x] <= threshold) continue;
        ++ink.count;
        ink.x0 = std::min(ink.x0, x), ink.y0 = std::min(ink.y0, y);
        ink.x1 = std::max(ink.x1, x), ink.y1 = std::max(ink.y1, y);
      }
    }
    return ink;
  }
  // The picture of one text drawn alone.
  std::vector<int> Drawn(const std::string& s, int size = 24) {
    auto t = TextAt(s, size, 4, 4, 184, 88);
    player.RunFrames(1);
    std::vector<int> px = Picture();
    // The picture is already copied; removing the text and running a frame leaves an empty canvas
    // for the next one.
    t->GetSceneObject().Destroy();
    player.RunFrames(1);
    return px;
  }
  static int Differences(const std::vector<int>& a, const std::vector<int>& b, int tolerance) {
    int n = 0;
    // A tolerance of 0 asks for identical pictures. b must be at least as long as a.
    for (size_t i = 0; i < a.size(); ++i) n += std::abs(a[i] - b[i]) > tolerance;
    return n;
  }
  // Glyphs per line of a layout, top line first.
  static std::vector<int> GlyphsPerLine(const text::Layout& l) {
    std::map<float, int> byBaseline;
    // Glyphs of a line share one baseline value, and baselines grow downwards, so the map's order
    // is top to bottom. Spaces give no glyph, and a line without glyphs does not appear.
    for (const auto& g : l.glyphs) ++byBaseline[g.baseline];
    std::vector<int> out;
    for (const auto& [baseline, n] : byBaseline) out.push_back(n);
    return out;
  }
  static text::Layout LayOut(const std::string& s, int size, float w, float h, bool wrap = true) {
    text::TextSettings set;
    set.text = s;
    set.fontSize = size;
    set.wrap = wrap;
    return text::LayOut(set, w, h, 1, 1, text::Fonts::Current());
  }

  std::shared_ptr<SceneObject> canvas;
  FrameBuffer::Attachment attachment;
  DirectFont direct;
};

TEST_F(TextDrawing, ChineseTextShowsTheGlyphsOfTheFont) {
  const struct {
    std::string utf8;
    std::u32string cps;
    int size;
  } cases[] = {
      {"中文字", U"中文字", 32},
      {"进度条", U"进度条", 20},
      {"游戏AV", U"游戏AV", 27},  // Latin after CJK, with the pair's kerning
  };
  for (const auto& c : cases) {
    auto t = TextAt(c.utf8, c.size, 10, 8, 170, 80);
    player.RunFrames(1);
    const std::vector<int> want = direct.FirstLine(kW, kH, 10, 8, c.cps, c.size);
    // Two empty pictures would match, so the reference must hold ink itself: over 40 strongly
    // covered pixels a character, 120 for three.
    EXPECT_GT(InkOf(want, 128).count, 40 * static_cast<int>(c.cps.size())) << c.utf8;
    EXPECT_EQ(Differences(Picture(), want, 2), 0) << c.utf8 << ": every pixel as the font has it";
    t->GetSceneObject().Destroy();
    player.RunFrames(1);
  }
}

TEST_F(TextDrawing, ACharacterNoFontHasIsAQuestionMark) {
  const std::vector<int> question = Drawn("a?b");
  ASSERT_GT(InkOf(question).count, 0);
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"a\U0001F600b", "an emoji the font lacks"},
      {"a\U0001F600\uFE0Fb", "its presentation selector adds nothing"},
      {"a\U0001F680b", "another emoji"},
  };
  for (const auto& c : cases) EXPECT_EQ(Differences(Drawn(c.text), question, 0), 0) << c.why;
  EXPECT_NE(Differences(Drawn("a中b"), question, 0), 0) << "a character the font has";
}

TEST_F(TextDrawing, WithoutItsDefaultFontTextsUseTheBitmapFontAndSaySo) {
  LogCapture log;
  Settings::Set("text.default_font", "/nonexistent/font.ttf");
  const std::vector<int> latin = Drawn("Hello");
  EXPECT_TRUE(log.Contains(LogType::Warning,
                           "text: the default font /nonexistent/font.ttf cannot be read"));
  EXPECT_GT(InkOf(latin).count, 20) << "Latin is still drawn";
  // The bitmap font lacks these characters, so both turn into question marks. Three texts have
  // been drawn by now, and the warning must still have come once.
  EXPECT_EQ(Differences(Drawn("中文"), Drawn("??"), 0), 0);
  EXPECT_EQ(log.Count(LogType::Warning), 1u) << "said once";

  Settings::Set("text.default_font", kHei);
  EXPECT_NE(Differences(Drawn("中文"), Drawn("??"), 0), 0) << "a changed setting is read again";
}

TEST_F(TextDrawing, ALongChineseLineWrapsInsideItsRectangle) {
  auto t = TextAt("一二三四五六七八九十一二三四五六七八九十一二三四五", 16, 20, 1, 100, 94);
  player.RunFrames(1);
  const Ink ink = InkOf(Picture());
  EXPECT_GE(ink.x0, 20);
  EXPECT_LT(ink.x1, 120) << "no character beyond the right edge";
  EXPECT_GE(ink.y0, 1);
  EXPECT_LT(ink.y1, 95);
  EXPECT_GT(ink.y1 - ink.y0, 4 * 16) << "over several lines";
  // 25 characters of 16 pixels, 6 to a line of 100.
  EXPECT_EQ(GlyphsPerLine(LayOut(t->text, 16, 100, 94)), (std::vector<int>{6, 6, 6, 6, 1}));
}

TEST_F(TextDrawing, LinesBreakAtSpacesBetweenCjkCharactersAndNeverBeforeClosingPunctuation) {
  // A CJK character of size 16 is 16 pixels wide. Five fit into 80 pixels, but the comma may not
  // begin the next line and takes the fifth down with it: 4 and 3. In the second case the bracket
  // would fit as the fourth and still moves down: 3 and 2. Beside 中文 there are 80 - 32 = 48 pixels
  // left, too few for the seven letters of English.
  const float em = 16;
  const struct {
    std::string text;
    float width;
    std::vector<int> glyphs;
    const char* why;
  } cases[] = {
      {"一二三四五，六",
       5 * em,
       {4, 3},
       "the comma does not start a line; its character goes with it"},
      {"一二三（四", 4 * em, {3, 2}, "an opening bracket does not end one"},
      {"一二三\n四", 10 * em, {3, 1}, "a line break"},
      {"中文English", 5 * em, {2, 7}, "a Latin word after CJK moves whole"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GlyphsPerLine(LayOut(c.text, 16, c.width, 1000)), c.glyphs) << c.why;
  }
  EXPECT_TRUE(text::MayBreakBetween(U'中', U'文'));
  EXPECT_FALSE(text::MayBreakBetween(U'a', U'b'));
}

TEST_F(TextDrawing, LatinWrapsAtSpaces) {
  // Letter widths depend on the font, so the limits are measured first. With one pixel more than
  // alpha beta needs, gamma moves down: 5 + 4 = 9 glyphs, then 5, spaces not counted. With one
  // pixel less, alpha and beta part.
  const float two = LayOut("alpha beta", 16, 1000, 1000).lines[0].width;
  const float five = LayOut("abcde", 16, 1000, 1000).lines[0].width;
  const struct {
    std::string text;
    float width;
    std::vector<int> glyphs;
  } cases[] = {
      {"alpha beta gamma", two + 1, {9, 5}},
      {"alpha beta gamma", 1000, {14}},
      {"alpha   beta", two - 1, {5, 4}},    // the spaces at the break go
      {"abcdefghij", five + 0.5f, {5, 5}},  // a word wider than the line breaks inside
  };
  for (const auto& c : cases) {
    const text::Layout l = LayOut(c.text, 16, c.width, 1000);
    EXPECT_EQ(GlyphsPerLine(l), c.glyphs) << c.text << " in " << c.width;
    for (const auto& line : l.lines) EXPECT_LE(line.width, c.width) << c.text;
  }
  EXPECT_EQ(GlyphsPerLine(LayOut("alpha beta gamma", 16, two, 1000, false)), (std::vector<int>{14}))
      << "overflow keeps the line whole";
}

TEST_F(TextDrawing, AlignmentPlacesTheLinesInTheRectangle) {
  // A 120 x 60 rectangle at (36, 18); upper/middle/lower by rows, left/centre/right by columns.
  const int left = 36, top = 18, w = 120, h = 60, size = 20;
  for (int anchor = 0; anchor < 9; ++anchor) {
    auto t = TextAt("Hi", size, left, top, w, h);
    // The anchors run row by row from the upper left: 5 is row 5 / 3 = 1 and column 5 % 3 = 2, so
    // middle right.
    t->alignment = static_cast<TextAnchor>(anchor);
    player.RunFrames(1);
    const Ink ink = InkOf(Picture());
    ASSERT_GT(ink.count, 0) << anchor;
    const int row = anchor / 3, column = anchor % 3;
    // x1 and y1 are the last inked pixels, hence the 1: ink from 90 to 99 has its middle at 95.
    const double midX = (ink.x0 + ink.x1 + 1) / 2.0, midY = (ink.y0 + ink.y1 + 1) / 2.0;
    // How far the ink lies from where the anchor puts it: the edge, or the centre.
    const double across[3] = {double(ink.x0 - left), std::fabs(midX - (left + w / 2.0)),
                              double(left + w - 1 - ink.x1)};
    const double down[3] = {double(ink.y0 - top), std::fabs(midY - (top + h / 2.0)),
                            double(top + h - 1 - ink.y1)};
    EXPECT_LE(across[column], column == 1 ? 2 : 3) << anchor;
    // There is more slack than across, because a line is taller than its letters: 10 pixels at the
    // top and bottom, 5 in the middle.
    EXPECT_LE(down[row], row == 1 ? size / 4.0 : size / 2.0) << anchor;
    // Ink beyond an edge gives a negative distance, which the bounds above let through, so leaving
    // the rectangle sideways is tested separately.
    EXPECT_GE(ink.x0, left) << anchor;
    EXPECT_LT(ink.x1, left + w) << anchor;
    t->GetSceneObject().Destroy();
    player.RunFrames(1);
  }
}

TEST_F(TextDrawing, TruncationKeepsTheLinesThatFitWhole) {
  // The second height is 19.2 + 8 = 27.2, room for one line of size 16 but not for two. A height
  // of 8 is less than one line, so truncation leaves none while overflow keeps the three.
  const struct {
    VerticalWrapMode mode;
    float height;
    size_t lines;
  } cases[] = {
      {VerticalWrapMode::Truncate, 1000, 3},
      {VerticalWrapMode::Truncate, 16 * 1.2f + 16 * 0.5f, 1},
      {VerticalWrapMode::Truncate, 8, 0},
      {VerticalWrapMode::Overflow, 8, 3},
  };
  for (const auto& c : cases) {
    text::TextSettings set;
    set.text = "one\ntwo\nthree";
    set.fontSize = 16;
    set.truncate = c.mode == VerticalWrapMode::Truncate;
    const text::Layout l = text::LayOut(set, 200, c.height, 1, 1, text::Fonts::Current());
    EXPECT_EQ(l.lines.size(), c.lines) << c.height;
    for (const auto& line : l.lines) {
      if (set.truncate) {
        EXPECT_LE(line.top + line.height, c.height + 0.01f);
      }
    }
  }
  // Line spacing moves the lines apart.
  text::TextSettings set;
  set.text = "one\ntwo";
  set.fontSize = 16;
  // The first line starts at the top, so the second one's top is the distance between lines, and
  // doubling the spacing doubles it.
  const float single = text::LayOut(set, 200, 1000, 1, 1, text::Fonts::Current()).lines[1].top;
  set.lineSpacing = 2;
  EXPECT_NEAR(text::LayOut(set, 200, 1000, 1, 1, text::Fonts::Current()).lines[1].top, 2 * single,
              0.01f);
}

TEST_F(TextDrawing, BestFitTakesTheLargestSizeThatFits) {
  const struct {
    std::string text;
    float w, h;
    int min, max;
    bool wrap;
    int want;  // 0: between min and max
  } cases[] = {
      {"ok", 400, 400, 10, 40, true, 40},
      {"a long sentence that cannot fit", 20, 10, 10, 40, true, 10},
      {"Best fit", 150, 60, 8, 80, false, 0},
      {"一段需要换行的中文文字", 100, 80, 8, 80, true, 0},
  };
  for (const auto& c : cases) {
    text::TextSettings set;
    set.text = c.text;
    set.wrap = c.wrap;
    set.bestFit = true;
    set.minSize = c.min, set.maxSize = c.max;
    const int got = text::LayOut(set, c.w, c.h, 1, 1, text::Fonts::Current()).fontSize;
    // The fixed answers are the two ends of the range: the maximum when even that fits, and the
    // minimum when nothing does, although the text then runs over.
    if (c.want != 0) {
      EXPECT_EQ(got, c.want) << c.text;
      continue;
    }
    // Strictly inside the range, so got + 1 below is still a size that the search was allowed to
    // take.
    EXPECT_GT(got, c.min) << c.text;
    EXPECT_LT(got, c.max) << c.text;
    // Lays the text out at a fixed size with truncation off, since cut lines would vanish and hide
    // an overrun. Fitting at got and failing at got + 1 proves it the largest without knowing the
    // number beforehand.
    auto fits = [&](int size) {
      text::TextSettings fixed = set;
      fixed.bestFit = false;
      fixed.truncate = false;
      fixed.fontSize = size;
      const text::Layout l = text::LayOut(fixed, c.w, c.h, 1, 1, text::Fonts::Current());
      float widest = 0;
      for (const auto& line : l.lines) widest = std::max(widest, line.width);
      return widest <= c.w && l.lines.back().top + l.lines.back().height <= c.h;
    };
    EXPECT_TRUE(fits(got)) << c.text << " at " << got;
    EXPECT_FALSE(fits(got + 1)) << c.text << " at " << got + 1;
  }
}

TEST_F(TextDrawing, RichTextTagsChangeColourSizeAndWeight) {
  // Colour: the tagged half red, the rest in the text's blue.
  auto t = TextAt("<color=#ff0000>红红</color>蓝蓝", 24, 4, 4, 184, 88);
  t->color = {0, 0, 1, 1};
  player.RunFrames(1);
  Ink red, blue;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const Color32 c = FrameBuffer::Instance().GetPixel(x, kH - 1 - y);
      // The slightest trace of a channel counts, so the two halves must not meet even at their
      // soft edges.
      if (c.r > 0) ++red.count, red.x1 = std::max(red.x1, x);
      if (c.b > 0) ++blue.count, blue.x0 = std::min(blue.x0, x);
    }
  }
  EXPECT_GT(red.count, 100);
  EXPECT_GT(blue.count, 100);
  EXPECT_LT(red.x1, blue.x0) << "red on the left, blue on the right";
  t->GetSceneObject().Destroy();
  player.RunFrames(1);

  auto sum = [](const std::vector<int>& px) {
    long long total = 0;
    for (int v : px) total += v;
    return total;
  };
  const std::vector<int> plain = Drawn("字字");
  const Ink plainInk = InkOf(plain);
  const Ink big = InkOf(Drawn("<size=48>字字</size>"));
  // Sizes and weights are judged against the plain picture. Twice the font size must give over 1.5
  // times the height, and bold over 15 percent more total brightness.
  EXPECT_GT(big.y1 - big.y0, 3 * (plainInk.y1 - plainInk.y0) / 2) << "<size> draws larger";
  EXPECT_GT(sum(Drawn("<b>字字</b>")), sum(plain) * 115 / 100) << "<b> draws heavier";
  EXPECT_NE(Differences(Drawn("<i>II</i>"), Drawn("II"), 0), 0) << "<i> slants";
  const std::vector<int> half = Drawn("<color=#ffffff80>字字</color>");
  // 0x80 is 128, and white at 128 / 255 over black peaks at 128. The plain text's peak of 255
  // shows that the glyph has fully covered pixels.
  EXPECT_NEAR(*std::max_element(half.begin(), half.end()), 128, 1) << "a tag's alpha multiplies";
  EXPECT_EQ(*std::max_element(plain.begin(), plain.end()), 255);

  auto literal = TextAt("<b>字</b>", 24, 4, 4, 184, 88);
  literal->supportRichText = false;
  player.RunFrames(1);
  const Ink tags = InkOf(Picture());
  // One character of size 24 could not reach 72 pixels across; the visible tags make up the rest.
  EXPECT_GT(tags.x1 - tags.x0, 3 * 24) << "without rich text the tags are text";
}

// Runs a function in every GUI pass.
class GuiTextProbe : public Component {
  KEEL_OBJECT(GuiTextProbe, Component)
 public:
  std::function<void()> draw;
  void OnGUI() override {
    if (draw) draw();
  }
};

TEST_F(TextDrawing, GuiTextsAreMeasuredAndDrawnInTheDefaultFont) {
  auto probe = SceneObject::Create("Gui")->AddComponent<GuiTextProbe>();
  const int size = Gui::Skin().label.fontSize;
  std::string shown = "中文字";
  // shown is captured by reference, so assigning to it later changes the label in the next frame.
  probe->draw = [&] {
    Gui::SetContentColor({1, 1, 1, 1});
    Gui::Label({8, 6, 174, 84}, shown);  // its text 2 pixels in: at (10, 8)
  };
  player.RunFrames(1);
  const std::vector<int> want = direct.FirstLine(kW, kH, 10, 8, U"中文字", size);
  EXPECT_GT(InkOf(want, 128).count, 3 * 20);
  EXPECT_EQ(Differences(Picture(), want, 2), 0) << "every pixel as the font has it";
  shown = "\U0001F600";
  player.RunFrames(1);
  EXPECT_EQ(Differences(Picture(), direct.FirstLine(kW, kH, 10, 8, U"?", size), 2), 0)
      << "'?' only where no font has the character";

  // Laid out by the same measure: a button that does not stretch is as wide as its text.
  probe->draw = [&] {
    Gui::Area({0, 0, 190, 90},
              [&] { GuiLayout::Button("中文 ok", {GuiLayout::ExpandWidth(false)}); });
  };
  player.RunFrames(1);
  Rect button;
  for (const GuiRecord& r : Gui::FrameRecords()) {
    if (r.element == GuiElement::Button) button = r.rect;
  }
  const GuiStyle& style = Gui::Skin().button;
  EXPECT_NEAR(button.width,
              direct.Width(U"中文 ok", style.fontSize) + style.padding.left + style.padding.right,
              0.01f);
  EXPECT_NEAR(button.height,
              direct.LineHeight(style.fontSize) + style.padding.top + style.padding.bottom, 0.01f);
}

TEST(RichText, TagsNestAndWhatDoesNotParseStaysText) {
  // Style 0 stands for no tag. A nested tag gets a style of its own, so in the second case b makes
  // 1 and i inside it 2. Unknown, malformed and unmatched closing tags stay as characters, while
  // material and quad are taken out and leave the style at 0.
  const struct {
    const char* in;
    const char32_t* chars;
    std::vector<int> styles;  // per character (none: all 0, no tag)
  } cases[] = {
      {"a<b>b</b>c", U"abc", {0, 1, 0}},
      {"<b><i>x</i></b>", U"x", {2}},
      {"1 < 2 <unknown> </b>", U"1 < 2 <unknown> </b>", {}},
      {"<size=abc>x", U"<size=abc>x", {}},
      {"<material=m>x</material><quad size=4>", U"x", {0}},
  };
  for (const auto& c : cases) {
    const text::StyledText s = text::ParseRichText(c.in, true);
    std::u32string got;
    std::vector<int> styles;
    for (const auto& ch : s.chars) got.push_back(ch.cp), styles.push_back(ch.style);
    EXPECT_EQ(got, c.chars) << c.in;
    EXPECT_EQ(styles, c.styles.empty() ? std::vector<int>(got.size(), 0) : c.styles) << c.in;
  }
  const text::StyledText s = text::ParseRichText("<color=red><size=30>x</size>y</color>", true);
  ASSERT_EQ(s.chars.size(), 2u);
  const text::Style& x = s.styles[s.chars[0].style];
  EXPECT_EQ(x.size, 30.0f);
  EXPECT_EQ(x.color, (Color{1, 0, 0, 1}));
  // The size tag closed before y, so y's style carries no size while x has both size and colour.
  EXPECT_FALSE(s.styles[s.chars[1].style].size);

  // Two digits a channel with alpha last, 0x80 being 128 of 255. A name may start with a capital,
  // while five digits or a letter beyond f give no colour.
  EXPECT_EQ(text::ParseColour("#00ff0080"), (Color{0, 1, 0, 128 / 255.0f}));
  EXPECT_EQ(text::ParseColour("Yellow"), (Color{1, 1, 0, 1}));
  EXPECT_FALSE(text::ParseColour("#12345"));
  EXPECT_FALSE(text::ParseColour("#gg0000"));
  // The bad sequences are C0 AF, ED A0 80 and F4 90 80 80, together nine bytes, so nine
  // replacements follow the two good characters.
  EXPECT_EQ(text::DecodeUtf8("a\xE4\xB8\xAD\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80"),
            (std::u32string{U'a', U'中', 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD,
                            0xFFFD, 0xFFFD}))
      << "overlong, surrogate and out-of-range sequences, one U+FFFD a byte";
}

TEST_F(TextDrawing, AnUnchangedTextRasterisesNothing) {
  text::Fonts& fonts = text::Fonts::Current();
  auto t = TextAt("缓存的文字 cached", 24, 4, 4, 184, 88);
  player.RunFrames(1);
  // Five CJK characters and c, a, h, e, d, with c used twice, make ten. The counter keeps running,
  // so the later checks look at its growth.
  const int64_t first = fonts.Rasterised();
  EXPECT_EQ(first, 10) << "each different character once; a space has nothing to draw";
  player.RunFrames(3);
  EXPECT_EQ(fonts.Rasterised(), first) << "later frames rasterise nothing";
  // A new colour forces a new drawing, which LastChange confirms, but leaves the glyph shapes as
  // they are.
  t->color = {1, 0.5f, 0.5f, 1};
  player.RunFrames(1);
  EXPECT_FALSE(FrameBuffer::Instance().LastChange().Empty());
  EXPECT_EQ(fonts.Rasterised(), first) << "drawn again, in another colour, from the cache";
  t->text = "缓存的文字 cachedX";
  player.RunFrames(1);
  EXPECT_EQ(fonts.Rasterised(), first + 1) << "only the new character";
  t->fontSize = 30;
  player.RunFrames(1);
  // The text now has 11 different characters, so the new size brings the count from first + 1 to
  // first + 12.
  EXPECT_GT(fonts.Rasterised(), first + 10) << "a new size is rasterised anew";

  // Past the budget, sizes no longer laid out go; those of the frame stay. A text that
  // changed nothing is not drawn at all, so this one is made to change every frame.
  fonts.SetBudget(0);
  const int64_t now = fonts.Rasterised();
  for (int i = 0; i < 3; ++i) {
    // Half and full opacity take turns, so the text differs from the frame before and is drawn
    // with the budget at 0.
    t->color = {1, 1, 1, i % 2 ? 1.0f : 0.5f};
    player.RunFrames(1);
  }
  EXPECT_GT(fonts.CachedBytes(), 0u);
  EXPECT_EQ(fonts.Rasterised(), now) << "what the frame uses is kept";
  // Size 24 was not in use while the budget was 0, so its glyphs have left the cache.
  t->fontSize = 24;
  player.RunFrames(1);
  EXPECT_GT(fonts.Rasterised(), now) << "an evicted size is rasterised again";
}

TEST_F(TextDrawing, ATextDrawsInTheFontItNamesFromABundle) {
  LogCapture log;
  // The prefab names its component by the string Text, so the UI types are registered before it is
  // read.
  RegisterUiTypes();
  Settings::Set("text.default_font", "");  // no default font: only the bundle's can draw CJK
  auto bundle = AssetBundle::LoadFromMemory(testassets::Zip({
      {"Hei.ttc", HeiBytes(), "Fonts/Hei.ttc", true},
      {"Broken.ttf", HeiBytes().substr(0, 4000), "Fonts/Broken.ttf"},
  }));
  ASSERT_NE(bundle, nullptr);
  // The first 4000 bytes list tables that lie beyond the cut, so loading gives null and logs the
  // reason.
  EXPECT_EQ(bundle->LoadAsset<Font>("Broken"), nullptr);
  EXPECT_TRUE(log.Contains(LogType::Error, "cannot be read: the font's tables run past"));

  // Builds the text from a prefab to test the font field as it is read from JSON: either a
  // reference to an asset or a plain string with a family name.
  auto place = [&](const std::string& font) {
    const std::string doc = R"({"name": "T", "rect": {"sizeDelta": [170, 80],
        "anchoredPosition": [-1, 0]},
        "components": [{"type": "Text", "fields": {"text": "中文", "fontSize": 32,
        "color": [1, 1, 1, 1], "font": )" +
                            font + "}}]}";
    auto prefab = Prefab::FromText("T", doc);
    EXPECT_NE(prefab, nullptr);
    return Instantiate(*prefab, &canvas->GetTransform());
  };
  // The rectangle's top-left pixel: (192 - 170) / 2 - 1 = 10 across, (96 - 80) / 2 = 8 down.
  const std::vector<int> inTheFont = direct.FirstLine(kW, kH, 10, 8, U"中文", 32);
  auto named = place(R"({"$asset": "Fonts/Hei.ttc"})");
  EXPECT_EQ(named->GetComponent<Text>()->font, bundle->LoadAsset<Font>("Hei"));
  player.RunFrames(1);
  EXPECT_EQ(Differences(Picture(), inTheFont, 2), 0);

  bundle->Unload(true);  // the font dies: its text falls back to the default
  player.RunFrames(1);
  // Kept as the reference for the family name below, which has to end in the same fallback font,
  // pixel for pixel.
  const std::vector<int> fallen = Picture();
  EXPECT_NE(Differences(fallen, inTheFont, 2), 0);
  named->Destroy();
  player.RunFrames(1);

  auto byName = place(R"("Arial")");  // a family name: the default font, here the bitmap one
  EXPECT_EQ(byName->GetComponent<Text>()->font, nullptr);
  player.RunFrames(1);
  EXPECT_EQ(Differences(Picture(), fallen, 0), 0);
  EXPECT_GT(InkOf(fallen).count, 0);
}

TEST_F(TextDrawing, AFontWithCompactOutlinesDrawsItsGlyphs) {
  const std::string bytes = BoxFont();
  auto box = Font::Decode("Box", bytes);
  ASSERT_NE(box, nullptr);
  auto t = TextAt("A", 60, 10, 8, 170, 80);
  t->font = box;
  player.RunFrames(1);
  const DirectFont boxFont(bytes);
  ASSERT_TRUE(boxFont.ok);
  const std::vector<int> want = boxFont.FirstLine(kW, kH, 10, 8, U"A", 60);
  const Ink ink = InkOf(want, 128);
  EXPECT_NEAR(ink.x1 - ink.x0 + 1, 24, 1) << "400 units of 1000 at 60 pixels";
  EXPECT_NEAR(ink.y1 - ink.y0 + 1, 36, 1);
  EXPECT_EQ(Differences(Picture(), want, 2), 0);
}

TEST_F(TextDrawing, ARotatedTextTurnsItsGlyphs) {
  // The rectangle's centre is the screen's, 56 + 40 = 96 and 40 + 8 = 48, so the turned text, up
  // to 80 pixels high, stays within the 96 rows.
  auto t = TextAt("一二三四五", 14, 56, 40, 80, 16);
  player.RunFrames(1);
  const Ink upright = InkOf(Picture());
  t->GetSceneObject().GetTransform().SetLocalEulerAngles({0, 0, 90});
  player.RunFrames(1);
  const Ink turned = InkOf(Picture());
  EXPECT_GT(upright.x1 - upright.x0, 3 * (upright.y1 - upright.y0));
  EXPECT_GT(turned.y1 - turned.y0, 3 * (turned.x1 - turned.x0));
  EXPECT_NEAR(turned.count, upright.count, upright.count / 5) << "as much ink";
}

std::string Patched(std::string bytes, size_t at, const std::string& with) {
  // Replaces as many bytes as it puts in, so the length stays and later offsets remain right:
  // abcdef patched at 2 with XY gives abXYef.
  bytes.replace(at, with.size(), with);
  return bytes;
}

// The font with the named table of its first face given another length.
std::string WithTableLength(std::string font, const std::string& tag, uint32_t length) {
  // Reads four bytes, highest first. The cast matters where char is signed: 0x80 would otherwise
  // set the upper bits as well.
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(font[at + i]);
    return v;
  };
  // A collection starts with ttcf and has its first face's offset at byte 12; a single font is its
  // own face at 0. The table count fills the upper half of the word at face + 4.
  const size_t face = font.compare(0, 4, "ttcf") == 0 ? be32(12) : 0;
  const uint32_t tables = be32(face + 4) >> 16;
  for (uint32_t i = 0; i < tables; ++i) {
    // Records of 16 bytes follow the face's 12-byte header: tag, checksum, offset and, 12 bytes
    // in, the length.
    const size_t rec = face + 12 + 16 * i;
    if (font.compare(rec, 4, tag) == 0) return Patched(font, rec + 12, Be(length, 4));
  }
  // A missing table has to fail the test, or the unchanged font would stand in for a damaged one.
  ADD_FAILURE() << "no table " << tag;
  return font;
}

TEST(FontAsset, ChecksTheFileBeforeItIsParsed) {
  const std::string& hei = HeiBytes();
  // An empty reason means that the font must be accepted. The collection header is built with its
  // length, because it contains zero bytes at which a plain literal would end.
  const struct {
    std::string bytes;
    const char* reason;
  } cases[] = {
      {hei, ""},
      {"", "not a TrueType or OpenType font"},
      {std::string("wOFF") + std::string(40, '\0'), "compressed web font"},
      {"PK\x03\x04 not a font at all", "not a TrueType or OpenType font"},
      {std::string("ttcf\0\1\0\0\0\0\0\0", 12), "an empty font collection"},
      {hei.substr(0, 200), "cut short"},
      {hei.substr(0, hei.size() / 2), "run past the end"},
      {WithTableLength(hei, "cmap", 2), "character map is damaged"},
      {BoxFont(), ""},
      {BoxFont(BoxCff().substr(0, 30)), "outline index runs past"},
      {BoxFont(BoxCff(), 3), "fewer outlines than glyphs"},
      {BoxFont(Patched(BoxCff(), kTopDictOperand + 1, Be(4000, 4))), "outline index runs past"},
      // A real number where the charstrings' offset belongs, and no font dictionary at all:
      // either would stop the font library on an assertion.
      {BoxFont(Patched(BoxCff(), kTopDictOperand, "\x1e\x1f\x8b\x8b\x8b")),
       "dictionary is damaged"},
      {BoxFont(Patched(BoxCff(), 10, Be(0, 2))), "damaged"},
  };
  for (const auto& c : cases) {
    const std::string why = Font::Check(c.bytes);
    // Searching for an empty string succeeds in any message, so an accepted font needs its own
    // check that the answer is empty.
    if (*c.reason == 0) {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
  }
}

}  // namespace
}  // namespace engine
