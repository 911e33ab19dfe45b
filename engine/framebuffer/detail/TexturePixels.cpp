#include "engine/framebuffer/detail/TexturePixels.h"

namespace engine::fbpass {
namespace {
// Pictures a texture may go undrawn before its converted pixels are let go.
constexpr int64_t kKeptPasses = 120;
// Opaque or transparent runs shorter than this are blended with their neighbours: a copy
// or a skip that short saves less than the break in the row costs.
constexpr int kShortestRun = 8;

// Appends the runs of one row that draw: exact runs of opaque, transparent and other pixels,
// short ones taken into blended ones, neighbours of a kind merged, transparent ones left out.
void AddRuns(const raster::Pixel* row, int w, std::vector<raster::Run>& out) {
  enum Kind { kClear, kOpaque, kBlend };
  struct Span {
    int start, end;
    Kind kind;
  };
  static thread_local std::vector<Span> spans;
  spans.clear();
  auto push = [&](Span s) {
    if (!spans.empty() && spans.back().kind == s.kind && spans.back().end == s.start) {
      spans.back().end = s.end;
    } else {
      spans.push_back(s);
    }
  };
  for (int x = 0; x < w;) {
    const raster::Pixel p = row[x];
    const Kind kind = p == 0 ? kClear : raster::AlphaOf(p) == 255 ? kOpaque : kBlend;
    int end = x + 1;
    while (end < w) {
      const raster::Pixel q = row[end];
      const Kind k = q == 0 ? kClear : raster::AlphaOf(q) == 255 ? kOpaque : kBlend;
      if (k != kind) break;
      ++end;
    }
    push({x, end, kind != kBlend && end - x < kShortestRun ? kBlend : kind});
    x = end;
  }
  const size_t first = out.size();
  for (const Span& s : spans) {
    if (s.kind == kClear) continue;
    const bool opaque = s.kind == kOpaque;
    if (out.size() > first && out.back().end == s.start && out.back().opaque == opaque) {
      out.back().end = s.end;
    } else {
      out.push_back({s.start, s.end, opaque});
    }
  }
}
}  // namespace

TexturePixels::View TexturePixels::Get(const std::shared_ptr<Texture2D>& texture) {
  if (!Alive(texture) || texture->Data().empty()) return {};
  Entry& e = entries_[texture.get()];
  // The same address may be a new texture once the old one has gone.
  const bool same =
      !e.texture.owner_before(texture) && !texture.owner_before(e.texture) && !e.texture.expired();
  if (!same || e.version != texture->ContentVersion() || e.w != texture->Width() ||
      e.h != texture->Height() || e.px.empty()) {
    e.texture = texture;
    e.version = texture->ContentVersion();
    e.w = texture->Width();
    e.h = texture->Height();
    const size_t stride = static_cast<size_t>(e.w) + 1;
    e.px.assign(stride * static_cast<size_t>(e.h), 0);
    const uint8_t* rgba = texture->Data().data();
    e.runs.clear();
    e.rowRuns.assign(1, 0);
    for (int y = 0; y < e.h; ++y) {
      raster::Pixel* row = e.px.data() + static_cast<size_t>(y) * stride;
      raster::PremultiplyRgbaRow(row, rgba + static_cast<size_t>(y) * static_cast<size_t>(e.w) * 4,
                                 e.w);
      AddRuns(row, e.w, e.runs);
      e.rowRuns.push_back(static_cast<uint32_t>(e.runs.size()));
    }
  }
  e.lastPass = pass_;
  return {e.px.data(), e.w, e.h, e.runs.data(), e.rowRuns.data()};
}

void TexturePixels::EndPass() {
  ++pass_;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.texture.expired() || pass_ - it->second.lastPass > kKeptPasses) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace engine::fbpass
