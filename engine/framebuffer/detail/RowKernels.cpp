// The row kernels of Raster.h. Each is a plain loop over contiguous pixels, written so that
// the compiler vectorises it: no branches in the loop body, 32-bit lanes, two colour channels
// a multiply (the red-blue and alpha-green pairs of a pixel sit 16 bits apart, so one 32-bit
// multiply scales both and no product reaches the other's bits).
#include <algorithm>
#include <cstring>

#include "engine/framebuffer/detail/Raster.h"

// Vector units differ between x86-64 machines: build each kernel for AVX2 and for the
// baseline, and let the loader pick. Elsewhere the baseline build is the only one, and so in
// the thread-checking build: the loader runs the chooser before the thread checker's runtime
// has started, and the chooser is instrumented like everything else (it crashes at load).
#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__) && !defined(__SANITIZE_THREAD__)
#define KEEL_ROW_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define KEEL_ROW_KERNEL
#endif

namespace engine::raster {
namespace {

// Both 8-bit channels of each 16-bit half of `pair` (0x00XX00YY) times k / 255, rounded.
inline uint32_t PairTimes(uint32_t pair, uint32_t k) {
  const uint32_t x = pair * k + 0x00800080u;
  return ((x + ((x >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

// Every channel of `p` times k / 255, rounded.
inline Pixel Times(Pixel p, uint32_t k) {
  return PairTimes(p & 0x00FF00FFu, k) | PairTimes((p >> 8) & 0x00FF00FFu, k) << 8;
}

// Premultiplied `s` over `d`.
inline Pixel Over(Pixel s, Pixel d) {
  return s + Times(d, 255 - (s >> 24));
}

constexpr int kChunk = 16;

inline void Classify(Pixel all, Pixel any, int at, int& start, int& kind, std::vector<Run>& runs) {
  // 0: transparent, 1: opaque, 2: to blend; runs of whole chunks of one kind.
  const int k = (all >> 24) == 255 ? 1 : any == 0 ? 0 : 2;
  if (k == kind) return;
  if (kind != 0 && at > start) runs.push_back({start, at, kind == 1});
  start = at;
  kind = k;
}

}  // namespace

KEEL_ROW_KERNEL void BlendRow(Pixel* __restrict d, const Pixel* __restrict s, int n) {
  for (int i = 0; i < n; ++i) d[i] = Over(s[i], d[i]);
}

KEEL_ROW_KERNEL void FindRuns(const Pixel* s, int n, std::vector<Run>& runs) {
  runs.clear();
  int start = 0, kind = 0, i = 0;
  for (; i + kChunk <= n; i += kChunk) {
    Pixel all = ~0u, any = 0;
    for (int k = 0; k < kChunk; ++k) {
      all &= s[i + k];
      any |= s[i + k];
    }
    Classify(all, any, i, start, kind, runs);
  }
  if (i < n) {
    Pixel all = ~0u, any = 0;
    for (int k = i; k < n; ++k) {
      all &= s[k];
      any |= s[k];
    }
    Classify(all, any, i, start, kind, runs);
  }
  if (kind != 0 && n > start) runs.push_back({start, n, kind == 1});
}

void ComposeRuns(Pixel* d, const Pixel* s, const std::vector<Run>& runs) {
  for (const Run& r : runs) {
    if (r.opaque) {
      std::memcpy(d + r.start, s + r.start, static_cast<size_t>(r.end - r.start) * sizeof(Pixel));
    } else {
      BlendRow(d + r.start, s + r.start, r.end - r.start);
    }
  }
}

void MapRuns(const Run* begin, const Run* end, const int* columns, int n, bool keepOpaque,
             std::vector<Run>& runs) {
  runs.clear();
  for (const Run* r = begin; r != end; ++r) {
    const int i0 = static_cast<int>(std::lower_bound(columns, columns + n, r->start) - columns);
    const int i1 = static_cast<int>(std::lower_bound(columns + i0, columns + n, r->end) - columns);
    if (i0 >= i1) continue;
    const bool opaque = r->opaque && keepOpaque;
    if (!runs.empty() && runs.back().end == i0 && runs.back().opaque == opaque) {
      runs.back().end = i1;
    } else {
      runs.push_back({i0, i1, opaque});
    }
  }
}

void ComposeRow(Pixel* d, const Pixel* s, int n) {
  static thread_local std::vector<Run> runs;
  FindRuns(s, n, runs);
  ComposeRuns(d, s, runs);
}

KEEL_ROW_KERNEL void FillRow(Pixel* __restrict d, Pixel s, int n) {
  if ((s >> 24) == 255) {
    std::fill_n(d, n, s);
    return;
  }
  if (s == 0) return;
  const uint32_t k = 255 - (s >> 24);
  for (int i = 0; i < n; ++i) d[i] = s + Times(d[i], k);
}

// Glyph rows are short (a 28-pixel glyph is some 20 wide). A loop that reads 8-bit coverage is
// vectorised 32 pixels at a time, so such rows would all go through its scalar remainder: the
// coverage is widened to 32 bits first, and the blend runs in 32-bit lanes, 8 at a time.
KEEL_ROW_KERNEL void CoverRow(Pixel* __restrict d, const uint8_t* __restrict coverage, int n,
                              Pixel color) {
  constexpr int kBlock = 64;
  uint32_t wide[kBlock];
  for (int i = 0; i < n; i += kBlock) {
    const int m = std::min(kBlock, n - i);
    for (int k = 0; k < m; ++k) wide[k] = coverage[i + k];
    Pixel* __restrict row = d + i;
    for (int k = 0; k < m; ++k) row[k] = Over(Times(color, wide[k]), row[k]);
  }
}

KEEL_ROW_KERNEL void GatherRow(Pixel* __restrict d, const Pixel* __restrict row,
                               const int* __restrict index, int n) {
  for (int i = 0; i < n; ++i) d[i] = row[index[i]];
}

KEEL_ROW_KERNEL void ScaleRow(Pixel* d, const Pixel* s, int n, const ChannelScale& scale) {
  const ChannelScale k = scale;
  for (int i = 0; i < n; ++i) {
    const Pixel p = s[i];
    d[i] = ((((p >> 24) * k.a) >> 16) << 24) | ((((p >> 16) & 255) * k.r) >> 16) << 16 |
           ((((p >> 8) & 255) * k.g) >> 16) << 8 | (((p & 255) * k.b) >> 16);
  }
}

KEEL_ROW_KERNEL void PremultiplyRgbaRow(Pixel* __restrict d, const uint8_t* __restrict rgba,
                                        int n) {
  for (int i = 0; i < n; ++i) {
    const uint32_t r = rgba[4 * i], g = rgba[4 * i + 1], b = rgba[4 * i + 2], a = rgba[4 * i + 3];
    d[i] = a << 24 | Div255(r * a) << 16 | Div255(g * a) << 8 | Div255(b * a);
  }
}

KEEL_ROW_KERNEL void ToRgbRow(uint8_t* __restrict rgb, const Pixel* __restrict s, int n) {
  for (int i = 0; i < n; ++i) {
    rgb[3 * i] = RedOf(s[i]);
    rgb[3 * i + 1] = GreenOf(s[i]);
    rgb[3 * i + 2] = BlueOf(s[i]);
  }
}

}  // namespace engine::raster

#undef KEEL_ROW_KERNEL
