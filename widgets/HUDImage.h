// Short-lived images thrown into the air above an anchor (a unit's head, a counter).
//
// Each Add spawns one image that rests for its stay, then drifts along two offset curves while
// it fades by an alpha curve; it pops in by a scale curve from the moment it is spawned. Images
// in the air together are stacked so that they never overlap, the one that started moving last
// nearest the anchor. Everything runs on the real-time clock, not the game clock. Images are
// pooled, never destroyed: their scene objects are as many as were ever in the air at once.
#pragma once

#include <memory>
#include <vector>

#include "engine/anim/AnimationCurve.h"
#include "engine/core/Math.h"
#include "engine/scene/Component.h"
#include "engine/scene/Members.h"

namespace engine {
class Image;
class Sprite;
}  // namespace engine

class HUDImage : public engine::Component {
  KEEL_OBJECT(HUDImage, engine::Component)

 public:
  struct Entry {
    float Time = 0;  // real time at which it was spawned (or reused)
    float Stay = 0;
    float XOffset = 0;
    float YOffset = 0;
    std::shared_ptr<engine::Image> Image;
    float MovementStart() const { return Time + Stay; }
  };

  float Width = 0;
  float Height = 0;
  engine::Vector2 Offset{0, 0};
  std::shared_ptr<engine::Sprite> Sprite;
  engine::AnimationCurve XOffsetCurve{{{0, 0, 0, 0}, {3, 40, 0, 0}}};
  engine::AnimationCurve YOffsetCurve{{{0, 0, 0, 0}, {3, 40, 0, 0}}};
  engine::AnimationCurve AlphaCurve{{{0, 1, 0, 0}, {1, 0, 0, 0}}};
  engine::AnimationCurve ScaleCurve{{{0, 0, 0, 0}, {0.25f, 1, 0, 0}}};

  // Spawns one image of colour `c` that rests `stayDuration` seconds. Ignored while disabled.
  void Add(engine::Color c, float stayDuration);
  bool isVisible() const { return !_list.empty(); }

  const std::vector<Entry>& InAir() const { return _list; }
  const std::vector<Entry>& Unused() const { return _unused; }
  int Counter() const { return _counter; }

  void Update() override;
  void OnDisable() override;

 private:
  Entry& Obtain();
  void SortList();

  std::vector<Entry> _list;    // sorted by movement start, earliest first
  std::vector<Entry> _unused;  // reused last in, first out
  int _counter = 0;
  bool _captured = false;
  std::vector<engine::Keyframe> _xOffsets, _yOffsets, _alphas, _scales;
};

// What documents and scripts both set (engine/scene/Members.h).
inline constexpr auto kHUDImageMembers = engine::Members(
    engine::Member("Width", &HUDImage::Width), engine::Member("Height", &HUDImage::Height),
    engine::Member("Offset", &HUDImage::Offset), engine::Member("Sprite", &HUDImage::Sprite),
    engine::Member("XOffsetCurve", &HUDImage::XOffsetCurve),
    engine::Member("YOffsetCurve", &HUDImage::YOffsetCurve),
    engine::Member("AlphaCurve", &HUDImage::AlphaCurve),
    engine::Member("ScaleCurve", &HUDImage::ScaleCurve));
