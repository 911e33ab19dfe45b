// The frame buffer's pixel work: the row kernels blend exactly as "source over destination"
// with rounding, opaque runs are copied, drawing part of the screen gives the pixels of drawing
// all of it, and a measured shape holds every pixel it writes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "engine/assets/Sprite.h"
#include "engine/assets/Texture2D.h"
#include "engine/framebuffer/FrameBuffer.h"
#include "engine/framebuffer/detail/Raster.h"
#include "engine/framebuffer/detail/TexturePixels.h"
#include "engine/tests/UiTestSupport.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Image.h"

namespace engine {
namespace {

using raster::Pixel;

// round(v / 255), the blend's rounding, from the definition.
uint32_t Rounded(uint32_t v) {
  // No v / 255 lies exactly halfway between two integers, since 255 is odd, so the rule for ties
  // never matters. For example 200 * 127 / 255 = 99.6 gives 100.
  return static_cast<uint32_t>(std::lround(static_cast<double>(v) / 255.0));
}

// Premultiplied s over d, channel by channel, from the definition.
Pixel Over(Pixel s, Pixel d) {
  const uint32_t k = 255 - (s >> 24);
  Pixel out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    // Each source channel is at most its alpha a, and the destination's share at most 255 - a, so
    // the sum stays within 255 and cannot carry into the next channel.
    out |= (((s >> shift) & 255) + Rounded(((d >> shift) & 255) * k)) << shift;
  }
  return out;
}

// Premultiplied pixels of every alpha, each colour at or below its alpha.
std::vector<Pixel> Sources(int n) {
  std::vector<Pixel> s;
  for (int i = 0; i < n; ++i) {
    // 7 shares no factor with 256, so 256 consecutive pixels take 256 different alphas. Shorter
    // rows see a part of them.
    const uint32_t a = static_cast<uint32_t>(i * 7) % 256;
    // The integer division keeps a channel at or below its alpha: for i = 10, alpha is 70 and red
    // 70 * 130 / 255 = 35.
    s.push_back(raster::Pack(a * ((i * 13) % 256) / 255, a * ((i * 29) % 256) / 255,
                             a * ((i * 61) % 256) / 255, a));
  }
  return s;
}

std::vector<Pixel> Destinations(int n) {
  std::vector<Pixel> d;
  for (int i = 0; i < n; ++i) {
    // Alpha is fixed at 255, which the check that blending keeps the picture opaque relies on. For
    // i = 1 the colour is (37, 11, 250).
    d.push_back(raster::Pack((i * 37) % 256, (i * 11) % 256, 255 - (i * 5) % 256, 255));
  }
  return d;
}

TEST(RasterKernels, BlendingIsSourceOverDestinationRoundedForEveryAlphaAndLength) {
  // Of these lengths, 300 is the one that runs through all 256 alphas of Sources.
  for (const int n : {1, 3, 8, 37, 300}) {  // vector bodies and their tails
    const std::vector<Pixel> s = Sources(n), d0 = Destinations(n);
    // The kernels write in place, so each gets its own copy and d0 stays as the reference.
    std::vector<Pixel> blended = d0, composed = d0;
    raster::BlendRow(blended.data(), s.data(), n);
    raster::ComposeRow(composed.data(), s.data(), n);
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(blended[i], Over(s[i], d0[i])) << n << " pixels, at " << i;
      ASSERT_EQ(composed[i], Over(s[i], d0[i])) << n << " pixels, at " << i;
      ASSERT_EQ(blended[i] >> 24, 255u) << "the picture stays opaque";
    }
  }
}

TEST(RasterKernels, FillsCoverageAndTintsAgreeWithTheirDefinition) {
  // Nothing, a translucent colour and an opaque one. The translucent one is premultiplied, its
  // channels no larger than its alpha of 90.
  for (const Pixel color :
       {Pixel{0}, raster::Pack(10, 60, 90, 90), raster::Pack(255, 0, 128, 255)}) {
    // Glyph-sized rows, vector blocks and their tails.
    for (const int n : {1, 7, 8, 20, 64, 70, 131}) {
      const std::vector<Pixel> d0 = Destinations(n);
      std::vector<Pixel> filled = d0, covered = d0;
      raster::FillRow(filled.data(), color, n);
      std::vector<uint8_t> coverage(n);
      // Adding n shifts the pattern, so a given position gets different coverage in rows of
      // different length.
      for (int i = 0; i < n; ++i) coverage[i] = static_cast<uint8_t>((i * 97 + n) % 256);
      raster::CoverRow(covered.data(), coverage.data(), n, color);
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(filled[i], Over(color, d0[i])) << n << " pixels, at " << i;
        Pixel scaled = 0;
        for (int shift = 0; shift < 32; shift += 8) {
          // Coverage scales the colour first and is rounded there, then the result is blended and
          // rounded again. Alpha 90 at coverage 128 becomes 11520 / 255 = 45. A kernel that rounds
          // once could differ by one.
          scaled |= Rounded(((color >> shift) & 255) * coverage[i]) << shift;
        }
        ASSERT_EQ(covered[i], Over(scaled, d0[i]))
            << n << " pixels, at " << i << ", coverage " << int(coverage[i]);
      }
    }
  }
  const int n = 70;
  const std::vector<Pixel> s = Sources(n);
  // Factors are fixed point with 65536 as one: red is kept, green halved, blue removed, alpha cut
  // to three quarters.
  const raster::ChannelScale k{65536, 32768, 0, 49152};
  std::vector<Pixel> tinted(n);
  raster::ScaleRow(tinted.data(), s.data(), n, k);
  for (int i = 0; i < n; ++i) {
    // First the row kernel is held to the single-pixel function, then that function to plain
    // arithmetic. The results are cut off, not rounded: alpha 7 becomes 21 / 4 = 5.
    ASSERT_EQ(tinted[i], raster::Scaled(s[i], k));
    ASSERT_EQ(raster::RedOf(tinted[i]), raster::RedOf(s[i]));
    ASSERT_EQ(raster::GreenOf(tinted[i]), raster::GreenOf(s[i]) / 2);
    ASSERT_EQ(raster::BlueOf(tinted[i]), 0);
    ASSERT_EQ(raster::AlphaOf(tinted[i]), raster::AlphaOf(s[i]) * 3 / 4);
  }
}

TEST(RasterKernels, OpaqueRunsAreCopiedTransparentOnesSkippedTheRestBlended) {
  // 7 translucent pixels, 100 opaque, 37 transparent, 5 opaque: runs of whole 16-pixel chunks.
  std::vector<Pixel> s;
  for (int i = 0; i < 7; ++i) s.push_back(raster::Pack(40, 40, 40, 128));
  // The colour changes from pixel to pixel, so a copy that is off by one position shows.
  for (int i = 0; i < 100; ++i) s.push_back(raster::Pack(i, 255 - i, 7, 255));
  // The opaque part ends at 7 + 100 = 107, and 37 more pixels reach 144 = 9 * 16. The last five
  // therefore start a chunk, though a short one.
  for (int i = 0; i < 37; ++i) s.push_back(0);
  for (int i = 0; i < 5; ++i) s.push_back(raster::Pack(1, 2, 3, 255));
  const int n = static_cast<int>(s.size());
  std::vector<raster::Run> runs;
  raster::FindRuns(s.data(), n, runs);
  ASSERT_EQ(runs.size(), 4u);
  // The first chunk mixes 7 translucent with 9 opaque pixels, so the whole of it has to be
  // blended.
  EXPECT_EQ((std::vector<int>{runs[0].start, runs[0].end, runs[0].opaque}),
            (std::vector<int>{0, 16, 0}));
  EXPECT_EQ((std::vector<int>{runs[1].start, runs[1].end, runs[1].opaque}),
            (std::vector<int>{16, 96, 1}));
  EXPECT_EQ((std::vector<int>{runs[2].start, runs[2].end, runs[2].opaque}),
            (std::vector<int>{96, 112, 0}))
      << "the chunk where opaque meets transparent";
  EXPECT_EQ((std::vector<int>{runs[3].start, runs[3].end, runs[3].opaque}),
            (std::vector<int>{144, 149, 1}))
      << "the transparent chunks are left out";

  const std::vector<Pixel> d0 = Destinations(n);
  std::vector<Pixel> d = d0;
  // Pixels 112 to 143 lie in no run and are not visited. That is correct because transparent over
  // a destination is the destination itself.
  raster::ComposeRuns(d.data(), s.data(), runs);
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(d[i], Over(s[i], d0[i])) << i;
    if (raster::AlphaOf(s[i]) == 255) {
      ASSERT_EQ(d[i], s[i]) << "copied at " << i;
    }
    if (s[i] == 0) {
      ASSERT_EQ(d[i], d0[i]) << "left at " << i;
    }
  }
}

TEST(RasterKernels, GatheredRowsTakeTheRunsOfTheirTexels) {
  // Texel runs: [2, 10) blended, [10, 40) opaque; columns spread 20 texels over 40 pixels.
  const std::vector<raster::Run> texelRuns{{2, 10, false}, {10, 40, true}};
  std::vector<int> columns;
  // Pixel i shows texel i / 2. Texel 2 first appears at pixel 4 and texel 10 at pixel 20, and
  // pixel 39 still shows texel 19, inside the opaque run.
  for (int i = 0; i < 40; ++i) columns.push_back(i / 2);
  std::vector<raster::Run> runs;
  raster::MapRuns(texelRuns.data(), texelRuns.data() + 2, columns.data(), 40, true, runs);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ((std::vector<int>{runs[0].start, runs[0].end, runs[1].start, runs[1].end}),
            (std::vector<int>{4, 20, 20, 40}));
  EXPECT_FALSE(runs[0].opaque);
  EXPECT_TRUE(runs[1].opaque);
  // The same vector is passed again and ends with one run, so MapRuns replaces its content. With
  // nothing opaque left, the two touching runs become one.
  raster::MapRuns(texelRuns.data(), texelRuns.data() + 2, columns.data(), 40, false, runs);
  ASSERT_EQ(runs.size(), 1u) << "a tint that takes alpha away blends everything";
  EXPECT_EQ((std::vector<int>{runs[0].start, runs[0].end, runs[0].opaque}),
            (std::vector<int>{4, 40, 0}));
}

TEST(TexturePixels, TexturesArePremultipliedWithTheirRunsAndFollowTheirChanges) {
  auto tex = std::make_shared<Texture2D>(40, 2);
  for (int x = 0; x < 40; ++x) {
    // Row 0: 3 transparent, 2 translucent, 35 opaque. Row 1: short opaque pieces only.
    tex->SetPixel(x, 0, {200, 100, 50, static_cast<uint8_t>(x < 3 ? 0 : x < 5 ? 128 : 255)});
    // The opaque pieces are 3 texels long, below the limit of 8, so the whole row has to come out
    // as one blended run.
    tex->SetPixel(x, 1, {200, 100, 50, static_cast<uint8_t>(x % 6 < 3 ? 255 : 64)});
  }
  fbpass::TexturePixels cache;
  fbpass::TexturePixels::View v = cache.Get(tex);
  ASSERT_TRUE(v);
  // 200 * 128 / 255 = 100.4, and likewise 50.2 and 25.1, each rounded to the nearest.
  EXPECT_EQ(v.Row(0)[4], raster::Pack(100, 50, 25, 128)) << "premultiplied";
  EXPECT_EQ(v.Row(0)[10], raster::Pack(200, 100, 50, 255));
  // Index 40 is one past the texture's width and still readable, because the converted row is
  // wider than the texture by this pixel.
  EXPECT_EQ(v.Row(0)[40], 0u) << "each row ends in a transparent pixel";
  ASSERT_EQ(v.RunsEnd(0) - v.RunsBegin(0), 2) << "runs shorter than 8 join their neighbours";
  EXPECT_EQ(
      (std::vector<int>{v.RunsBegin(0)[0].start, v.RunsBegin(0)[0].end, v.RunsBegin(0)[0].opaque,
                        v.RunsBegin(0)[1].start, v.RunsBegin(0)[1].end, v.RunsBegin(0)[1].opaque}),
      (std::vector<int>{0, 5, 0, 5, 40, 1}));
  ASSERT_EQ(v.RunsEnd(1) - v.RunsBegin(1), 1);
  EXPECT_FALSE(v.RunsBegin(1)->opaque);

  // Apply is not called after these writes, so the cache has to notice the SetPixel calls
  // themselves. The 20 transparent texels are enough for a run of their own, which is then left
  // out.
  for (int x = 0; x < 40; ++x)
    tex->SetPixel(x, 0, {1, 2, 3, static_cast<uint8_t>(x < 20 ? 0 : 255)});
  v = cache.Get(tex);
  EXPECT_EQ(v.Row(0)[25], raster::Pack(1, 2, 3, 255)) << "a changed texture is converted again";
  ASSERT_EQ(v.RunsEnd(0) - v.RunsBegin(0), 1);
  EXPECT_EQ((std::vector<int>{v.RunsBegin(0)->start, v.RunsBegin(0)->end, v.RunsBegin(0)->opaque}),
            (std::vector<int>{20, 40, 1}));

  // Destroy ends the texture's use while the shared pointer still holds the object. Get then
  // answers with an empty view, but the entry stays until the pointer is gone and a pass has
  // ended.
  tex->Destroy();
  EXPECT_FALSE(cache.Get(tex)) << "a dead texture has no pixels";
  cache.EndPass();
  EXPECT_EQ(cache.Count(), 1u);
  tex.reset();
  cache.EndPass();
  EXPECT_EQ(cache.Count(), 0u) << "a texture that has gone is let go";
}

// A target of its own pixels, opaque black.
struct Canvas32 {
  int w, h;
  std::vector<Pixel> px;
  Canvas32(int w_, int h_) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_, raster::kOpaqueBlack) {}
  // The target points into px, so it may be used only while this object lives and px is not
  // resized. The clip box is half-open: w and h themselves are outside.
  raster::Target Whole() {
    raster::Target t;
    t.px = px.data();
    t.w = w;
    t.h = h;
    t.stride = static_cast<size_t>(w);
    t.clip = {0, 0, w, h};
    return t;
  }
};

// Shapes drawn in every way the passes draw them.
const std::vector<std::pair<const char*, std::function<void(const raster::Target&)>>>& Shapes() {
  // Built once. The functions capture nothing, so repeated calls differ only by the target they
  // get, which lets the tests below compare their results.
  static const std::vector<std::pair<const char*, std::function<void(const raster::Target&)>>>
      shapes = {
          {"a rotated parallelogram shaded by place",
           [](const raster::Target& t) {
             // The colour depends on the place inside the shape, so a clipped piece has to work
             // out a and b from the shape's corner and not from its own clip box.
             raster::FillParallelogram(
                 t, {10.3f, 3.7f}, {30.1f, 12.2f}, {-9.6f, 25.4f}, [](float a, float b) {
                   const auto v = static_cast<uint32_t>(a * 255);
                   return raster::Pack(v, static_cast<uint32_t>(b * 255), 40, b < 0.5f ? 255 : 160);
                 });
           }},
          {"a solid axis-aligned box",
           [](const raster::Target& t) {
             raster::FillSolid(t, {3.2f, 4.9f}, {40.6f, 0}, {0, 20.2f},
                               raster::Pack(70, 20, 10, 200));
           }},
          {"a GUI box",
           [](const raster::Target& t) {
             raster::FillBox(t, 20.5f, 2, 55.5f, 30, {0, 200, 255, 150});
           }},
          {"lines",
           [](const raster::Target& t) {
             // Both ends lie outside the 60 x 40 target and the colour runs from one to the other,
             // so clipping must not restart the gradient at the visible part.
             raster::Line(t, {-5, -3}, {70.2f, 41.7f}, {1, 0, 0, 1}, {0, 0, 1, 0.5f});
             raster::Line(t, {2.5f, 30.5f}, {59.5f, 30.5f}, {0, 1, 0, 1}, {0, 1, 0, 1});
           }},
          {"premultiplied spans",
           [](const raster::Target& t) {
             const std::vector<Pixel> row = Sources(70);
             // The start moves from x = -7 to x = 33 while the row is 70 pixels long, so the spans
             // are cut on the left, on the right or on both sides. The one at y = -1 misses the
             // target.
             for (int y = -1; y < 42; y += 4) raster::ComposeSpan(t, y - 6, y, row.data(), 70);
           }},
          {"glyph coverage rows",
           [](const raster::Target& t) {
             std::vector<uint8_t> cov(50);
             for (size_t i = 0; i < cov.size(); ++i) cov[i] = static_cast<uint8_t>(i * 5);
             // Rows -2, 40 and 43 lie outside the target and must leave no trace.
             for (int y = -2; y < 44; y += 3) {
               raster::BlendCoverageRow(t, y - 10, y, cov.data(), 50, {255, 255, 0, 220});
             }
           }},
      };
  return shapes;
}

TEST(RasterShapes, DrawingThroughClipBoxesGivesThePixelsOfDrawingWhole) {
  for (const auto& [what, draw] : Shapes()) {
    Canvas32 whole(60, 40), pieces(60, 40);
    draw(whole.Whole());
    for (int y0 = 0; y0 < 40; y0 += 7) {
      for (int x0 = 0; x0 < 60; x0 += 11) {
        // The boxes tile the target without overlap, as a translucent pixel drawn twice would
        // blend twice. The last ones reach past it (55 + 11 = 66, 35 + 7 = 42), so Within has to
        // keep the target's own clip as well.
        draw(raster::Within(pieces.Whole(), {x0, y0, x0 + 11, y0 + 7}));
      }
    }
    EXPECT_EQ(whole.px, pieces.px) << what;
  }
}

TEST(RasterShapes, AMeasuredShapeHoldsEveryPixelItWrites) {
  for (const auto& [what, draw] : Shapes()) {
    Canvas32 drawn(60, 40);
    draw(drawn.Whole());
    raster::ClipBox reach;
    // The temporary's pixels are gone after this statement. Its size, stride and clip are what is
    // needed, and the pointer is cleared before anything is drawn.
    raster::Target measuring = Canvas32(60, 40).Whole();
    measuring.px = nullptr;
    // Without pixels to write, drawing reports the box it would touch through `reach`.
    measuring.reach = &reach;
    draw(measuring);
    int written = 0;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 60; ++x) {
        // A pixel still at the starting black counts as unwritten. The check goes one way: the box
        // may be larger than the shape but not smaller.
        if (drawn.px[static_cast<size_t>(y) * 60 + x] == raster::kOpaqueBlack) continue;
        ++written;
        EXPECT_TRUE(x >= reach.x0 && x < reach.x1 && y >= reach.y0 && y < reach.y1)
            << what << ": (" << x << ", " << y << ")";
      }
    }
    // A shape that wrote nothing would pass the loop above without testing anything.
    EXPECT_GT(written, 0) << what;
  }
}

TEST(RasterShapes, CoverageRowsBlendTheirColourAndStayInsideTheTarget) {
  Canvas32 c(8, 2);
  const uint8_t cov[6] = {255, 0, 128, 255, 255, 255};
  // Two entries fall off the left, so pixel 0 takes cov[2] = 128, pixel 3 takes the last entry and
  // pixel 4 stays black.
  raster::BlendCoverageRow(c.Whole(), -2, 0, cov, 6, {255, 0, 0, 255});  // starts off the left
  // Pixels 6 and 7 take the first two entries; the other four are cut off.
  raster::BlendCoverageRow(c.Whole(), 6, 1, cov, 6, {0, 0, 255, 255});   // runs off the right
  // The target has rows 0 and 1, so writing row 2 would run past the end of the pixels.
  raster::BlendCoverageRow(c.Whole(), 0, 2, cov, 6, {0, 255, 0, 255});   // below the last row
  EXPECT_EQ(c.px[0], raster::Pack(128, 0, 0, 255)) << "coverage 128 of the third byte";
  EXPECT_EQ(c.px[1], raster::Pack(255, 0, 0, 255));
  EXPECT_EQ(c.px[4], raster::kOpaqueBlack);
  EXPECT_EQ(c.px[8 + 6], raster::Pack(0, 0, 255, 255));
  EXPECT_EQ(c.px[8 + 7], raster::kOpaqueBlack) << "coverage 0";
  EXPECT_EQ(c.px[8 + 5], raster::kOpaqueBlack);
}

// An opaque sprite drawn at its own size, untinted: its rows are copied as they are.
TEST(FrameBufferPixels, AnOpaqueImageAtItsOwnSizeShowsItsTexelsExactly) {
  Player player;
  Screen::SetResolution(32, 24);
  auto canvas = SceneObject::Create("Canvas", true);
  canvas->AddComponent<Canvas>();
  auto tex = std::make_shared<Texture2D>(20, 10);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 20; ++x) {
      // 19 * 12 = 228 and 9 * 25 = 225 fit a byte, so each texel has its own colour and a shifted
      // or flipped picture cannot match.
      tex->SetPixel(x, y, {static_cast<uint8_t>(x * 12), static_cast<uint8_t>(y * 25), 77, 255});
    }
  }
  // Positions count from the screen's centre (16, 12): the image's centre is at (10, 5), and half
  // its size back from there is (0, 0).
  auto img = testing_support::MakeRect("Opaque", canvas.get(), {20, 10}, {-6, -7})
                 ->AddComponent<Image>();  // bottom-left pixel (0, 0)
  img->sprite = Sprite::Create(tex);
  FrameBuffer& fb = FrameBuffer::Instance();
  fb.Render();
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 20; ++x) ASSERT_EQ(fb.GetPixel(x, y), tex->GetPixel(x, y)) << x << "," << y;
  }
  // The layout a window takes: 0xAARRGGBB words, top row first.
  EXPECT_EQ(fb.Pixels()[static_cast<size_t>(23) * 32 + 3], 0xFF24004Du) << "screen (3, 0)";
  EXPECT_EQ(fb.Pitch(), 32 * 4);
  // The resolution is shared static state, so it is put back for the tests that run later in the
  // same process.
  Screen::SetResolution(1080, 1920);
}

}  // namespace
}  // namespace engine
