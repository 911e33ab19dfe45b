// Bringing the picture from one draw list to the next, drawing only where they differ.
//
// Items are matched by id. The boxes to draw again are, for each item, the pixels it may touch
// (its reach, measured with a measuring target) before and after, when its command changed,
// when it came or went, or when it now lies in another order relative to the items around
// it. Items are in drawing order, so mostly the two lists walk in step; order changes are
// found as the items whose old place lies before that of an item drawn ahead of them (the
// others keep their order among themselves, so every pair that swapped has one of these).
// Each box is cleared and every item that reaches into it is drawn again clipped to it,
// which gives exactly the pixels of drawing all of it (Raster.h). Boxes that overlap are
// merged; many boxes, or boxes covering most of the screen, become one redraw of everything.
#include <unordered_map>

#include "engine/framebuffer/detail/Passes.h"
#include "engine/framebuffer/detail/TexturePixels.h"

namespace engine::fbpass {
namespace {

using raster::ClipBox;

constexpr size_t kMostBoxes = 16;

class Boxes {
 public:
  explicit Boxes(ClipBox screen) : screen_(screen) {}

  void Add(ClipBox box) {
    box = raster::Intersection(box, screen_);
    if (box.Empty()) return;
    // Merge with every box it overlaps or touches, again until none is left.
    for (size_t i = 0; i < boxes_.size();) {
      const ClipBox grown{boxes_[i].x0 - 1, boxes_[i].y0 - 1, boxes_[i].x1 + 1, boxes_[i].y1 + 1};
      if (raster::Intersects(grown, box)) {
        box = raster::Union(box, boxes_[i]);
        boxes_[i] = boxes_.back();
        boxes_.pop_back();
        i = 0;
      } else {
        ++i;
      }
    }
    boxes_.push_back(box);
  }
  void All() { boxes_.assign(1, screen_); }
  // Few enough boxes for a redraw in parts to pay; otherwise the whole screen.
  const std::vector<ClipBox>& Final() {
    long long area = 0;
    for (const ClipBox& b : boxes_) area += b.Area();
    if (boxes_.size() > kMostBoxes || area * 3 > screen_.Area() * 2) All();
    return boxes_;
  }

 private:
  ClipBox screen_;
  std::vector<ClipBox> boxes_;
};

ClipBox Measure(const raster::Target& picture, TexturePixels& textures, DrawItem& item) {
  if (!item.reach) {
    ClipBox reach;
    raster::Target m;
    m.w = picture.w;
    m.h = picture.h;
    m.clip = {0, 0, picture.w, picture.h};
    m.reach = &reach;
    Draw(m, textures, item.command);
    item.reach = reach;
  }
  return *item.reach;
}

}  // namespace

ClipBox Redraw(const raster::Target& picture, TexturePixels& textures, std::vector<DrawItem>& shown,
               std::vector<DrawItem>& next, bool whole) {
  Boxes boxes({0, 0, picture.w, picture.h});
  auto reach = [&](DrawItem& item) { return Measure(picture, textures, item); };
  auto changed = [&](DrawItem& before, DrawItem& now) {
    if (before.command == now.command) {
      now.reach = before.reach;
      return;
    }
    boxes.Add(reach(before));
    boxes.Add(reach(now));
  };
  if (whole) {
    boxes.All();
  } else {
    size_t i = 0;
    const size_t common = std::min(shown.size(), next.size());
    for (; i < common && shown[i].id == next[i].id; ++i) changed(shown[i], next[i]);
    if (i < shown.size() || i < next.size()) {
      std::unordered_map<int64_t, size_t> before;
      for (size_t k = i; k < shown.size(); ++k) before.emplace(shown[k].id, k);
      std::vector<bool> matched(shown.size(), false);
      size_t furthest = i;  // one past the furthest old place matched so far
      for (size_t j = i; j < next.size(); ++j) {
        const auto it = before.find(next[j].id);
        if (it == before.end() || matched[it->second]) {
          boxes.Add(reach(next[j]));
          continue;
        }
        const size_t k = it->second;
        matched[k] = true;
        changed(shown[k], next[j]);
        if (k + 1 < furthest) boxes.Add(reach(next[j]));  // drawn ahead of items it followed
        furthest = std::max(furthest, k + 1);
      }
      for (size_t k = i; k < shown.size(); ++k) {
        if (!matched[k]) boxes.Add(reach(shown[k]));
      }
    }
  }
  ClipBox drawn;
  for (const ClipBox& box : boxes.Final()) {
    const raster::Target t = raster::Within(picture, box);
    for (int y = box.y0; y < box.y1; ++y) {
      raster::FillRow(t.At(box.x0, y), raster::kOpaqueBlack, box.x1 - box.x0);
    }
    const bool everything = box == ClipBox{0, 0, picture.w, picture.h};
    for (DrawItem& item : next) {
      if (everything || raster::Intersects(reach(item), box)) Draw(t, textures, item.command);
    }
    drawn = raster::Union(drawn, box);
  }
  shown.swap(next);
  next.clear();
  return drawn;
}

}  // namespace engine::fbpass
