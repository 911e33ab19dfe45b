// The picture in the window: where it sits, how a window pixel maps to the screen, and how the
// frame buffer's pixels reach the window's.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "engine/window/FramePresenter.h"
#include "engine/window/Viewport.h"

namespace engine {
namespace {

TEST(WindowViewport, ThePictureKeepsTheScreensShapeCentredInTheWindow) {
  const struct {
    int sw, sh, ww, wh;
    Viewport expected;
  } cases[] = {
      {1080, 1920, 540, 960, {0, 0, 540, 960}},      // the same shape: no bars
      {1080, 1920, 800, 960, {130, 0, 540, 960}},    // wider: bars left and right
      {1080, 1920, 540, 1200, {0, 120, 540, 960}},   // taller: bars above and below
      {1080, 1920, 2160, 3840, {0, 0, 2160, 3840}},  // larger than the screen
      {100, 100, 1, 1, {0, 0, 1, 1}},
      {0, 100, 10, 10, {}},  // no screen, no picture
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FitViewport(c.sw, c.sh, c.ww, c.wh), c.expected)
        << c.sw << "x" << c.sh << " in " << c.ww << "x" << c.wh;
  }
}

TEST(WindowViewport, WindowPositionsMapToScreenPointsFromTheBottomLeft) {
  const Viewport v{130, 0, 540, 960};  // a 1080 x 1920 screen at half size, bars at the sides
  const struct {
    float x, y;
    Vector2 screen;
  } cases[] = {
      {130, 0, {0, 1920}},     // the picture's top-left corner
      {670, 960, {1080, 0}},   // its bottom-right corner
      {400, 480, {540, 960}},  // its centre
      {0, 0, {-260, 1920}},    // in the left bar: outside the screen
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowToScreen(v, 1080, 1920, c.x, c.y), c.screen) << c.x << "," << c.y;
  }
}

// A frame buffer picture of w x h pixels, given as {r, g, b} row by row.
struct Picture {
  int w, h;
  std::vector<uint32_t> words;
  Picture(int w_, int h_, std::vector<std::array<uint8_t, 3>> rgb) : w(w_), h(h_) {
    for (const auto& p : rgb) words.push_back(0xFF000000u | p[0] << 16 | p[1] << 8 | p[2]);
  }
  // Every row changed, or only [top, bottom).
  FrameImage Image(int top = 0, int bottom = 1 << 30) const {
    return {words.data(), w, h, w, top, bottom};
  }
};

struct Surface {
  int w, h;
  PixelOrder order;
  std::vector<uint8_t> bytes;
  Surface(int w_, int h_, PixelOrder o) : w(w_), h(h_), order(o), bytes(size_t(w_) * h_ * 4, 7) {}
  WindowSurface View() { return {bytes.data(), w, h, w * 4, order}; }
  // {r, g, b, fourth byte} of pixel (x, y).
  std::array<int, 4> At(int x, int y) const {
    const uint8_t* p = bytes.data() + (size_t(y) * w + x) * 4;
    return order == PixelOrder::Bgrx ? std::array<int, 4>{p[2], p[1], p[0], p[3]}
                                     : std::array<int, 4>{p[0], p[1], p[2], p[3]};
  }
};

using Px = std::array<int, 4>;

TEST(WindowPresenter, AnUnscaledPictureIsCopiedInTheSurfacesByteOrder) {
  for (PixelOrder order : {PixelOrder::Bgrx, PixelOrder::Rgbx}) {
    const Picture pic(2, 1, {{10, 20, 30}, {200, 100, 50}});
    Surface s(2, 1, order);
    FramePresenter p;
    const auto spans = p.Present(pic.Image(), s.View(), {0, 0, 2, 1});
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(s.At(0, 0), (Px{10, 20, 30, 255}));
    EXPECT_EQ(s.At(1, 0), (Px{200, 100, 50, 255}));
  }
}

TEST(WindowPresenter, AtHalfSizeEachWindowPixelIsTheAverageOfItsBlock) {
  // 4 x 2 picture: two 2 x 2 blocks.
  const Picture pic(4, 2,
                    {{0, 0, 0},
                     {100, 0, 255},
                     {50, 10, 0},
                     {50, 10, 0},  //
                     {200, 0, 255},
                     {100, 255, 1},
                     {50, 10, 0},
                     {50, 11, 0}});
  Surface s(2, 1, PixelOrder::Bgrx);
  FramePresenter p;
  p.Present(pic.Image(), s.View(), {0, 0, 2, 1});
  // Rows first, then columns, each mean rounded half up: blue (0, 255; 255, 1) gives 128.
  EXPECT_EQ(s.At(0, 0), (Px{100, 64, 128, 255}));
  EXPECT_EQ(s.At(1, 0), (Px{50, 11, 0, 255}));
}

TEST(WindowPresenter, OtherScalesBlendTheTwoNearestPixels) {
  const Picture pic(2, 1, {{0, 0, 0}, {255, 255, 255}});
  Surface s(4, 1, PixelOrder::Rgbx);
  FramePresenter p;
  p.Present(pic.Image(), s.View(), {0, 0, 4, 1});
  // Window pixel centres fall at picture x = -0.25, 0.25, 0.75, 1.25.
  EXPECT_EQ(s.At(0, 0)[0], 0);
  EXPECT_EQ(s.At(1, 0)[0], 64);
  EXPECT_EQ(s.At(2, 0)[0], 191);
  EXPECT_EQ(s.At(3, 0)[0], 255);
}

TEST(WindowPresenter, TheWindowAroundThePictureIsBlack) {
  const Picture pic(2, 2, {{9, 9, 9}, {9, 9, 9}, {9, 9, 9}, {9, 9, 9}});
  Surface s(4, 2, PixelOrder::Bgrx);
  FramePresenter p;
  const auto spans = p.Present(pic.Image(), s.View(), {1, 0, 2, 2});
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].y0, 0);
  EXPECT_EQ(spans[0].y1, 2);
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(s.At(0, y), (Px{0, 0, 0, 255}));
    EXPECT_EQ(s.At(1, y), (Px{9, 9, 9, 255}));
    EXPECT_EQ(s.At(3, y), (Px{0, 0, 0, 255}));
  }
}

TEST(WindowPresenter, OnlyTheRowsTheFrameBufferChangedAreDrawnAndShownAgain) {
  Picture pic(1, 4, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}});
  Surface s(1, 4, PixelOrder::Rgbx);
  FramePresenter p;
  ASSERT_EQ(p.Present(pic.Image(0, 0), s.View(), {0, 0, 1, 4}).size(), 1u) << "the first: all";
  EXPECT_EQ(s.At(0, 3)[0], 4);
  EXPECT_TRUE(p.Present(pic.Image(0, 0), s.View(), {0, 0, 1, 4}).empty()) << "nothing changed";

  pic.words[2] = 0xFF630000u;         // row 2 red 99
  s.bytes.assign(s.bytes.size(), 0);  // what is not drawn again stays as the window has it
  auto spans = p.Present(pic.Image(2, 3), s.View(), {0, 0, 1, 4});
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].y0, 2);
  EXPECT_EQ(spans[0].y1, 3);
  EXPECT_EQ(s.At(0, 2)[0], 99);
  EXPECT_EQ(s.At(0, 1)[0], 0);

  p.Invalidate();  // the window lost its pixels
  spans = p.Present(pic.Image(0, 0), s.View(), {0, 0, 1, 4});
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].y1 - spans[0].y0, 4);
  EXPECT_EQ(s.At(0, 1)[0], 2);

  // A new place for the picture draws everything too.
  Surface wide(3, 4, PixelOrder::Rgbx);
  spans = p.Present(pic.Image(0, 0), wide.View(), {1, 0, 1, 4});
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(wide.At(1, 3)[0], 4);
  EXPECT_EQ(wide.At(0, 3), (Px{0, 0, 0, 255}));
}

TEST(WindowPresenter, AtHalfSizeAChangedRowRedrawsTheWindowRowItFallsIn) {
  Picture pic(2, 8, std::vector<std::array<uint8_t, 3>>(16, {10, 10, 10}));
  Surface s(1, 4, PixelOrder::Bgrx);
  FramePresenter p;
  p.Present(pic.Image(), s.View(), {0, 0, 1, 4});
  pic.words[5 * 2] = pic.words[5 * 2 + 1] = 0xFF0000FFu;  // row 5 blue
  const auto spans = p.Present(pic.Image(5, 6), s.View(), {0, 0, 1, 4});
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].y0, 2) << "picture rows 4 and 5 make window row 2";
  EXPECT_EQ(spans[0].y1, 3);
  EXPECT_EQ(s.At(0, 2), (Px{5, 5, 133, 255}));
}

TEST(WindowPresenter, APictureThatDoesNotFitTheSurfaceIsNotDrawn) {
  const Picture pic(2, 2, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
  Surface s(2, 2, PixelOrder::Rgbx);
  FramePresenter p;
  EXPECT_TRUE(p.Present(pic.Image(), s.View(), {1, 0, 2, 2}).empty());
  EXPECT_TRUE(p.Present(pic.Image(), WindowSurface{}, {0, 0, 2, 2}).empty());
  EXPECT_EQ(s.At(0, 0), (Px{7, 7, 7, 7})) << "untouched";
}

}  // namespace
}  // namespace engine
