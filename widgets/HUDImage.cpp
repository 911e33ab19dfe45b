/*
 * Animates pooled images along curves and stacks them in the air. Add takes an unused entry or
 * builds a new scene object, then sorts the list by movement start. Each Update samples the
 * curves, retires entries that are past the last key, and then places the remaining ones from the
 * latest starter to the earliest. Disabling hides the images but keeps their entries.
 */
#include "widgets/HUDImage.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/player/Time.h"
#include "engine/scene/SceneObject.h"
#include "engine/scene/UiTransform.h"
#include "engine/ui/Image.h"

namespace {

float Now() {
  return static_cast<float>(engine::Time::realtimeSinceStartup());
}

// The nearest integer, halves to the even neighbour (the default rounding mode).
float Nearest(float v) {
  return std::nearbyint(v);
}

float LastKeyTime(const std::vector<engine::Keyframe>& keys) {
  return keys.empty() ? 0 : keys.back().time;
}

}  // namespace

void HUDImage::SortList() {
  // Start order can differ from spawn order: spawned at 10 with a stay of 2 starts at 12, after
  // one spawned at 11 with no stay. The stable sort keeps equal starts in their present order.
  std::stable_sort(_list.begin(), _list.end(), [](const Entry& a, const Entry& b) {
    return a.MovementStart() < b.MovementStart();
  });
}

HUDImage::Entry& HUDImage::Obtain() {
  if (!_unused.empty()) {
    Entry e = std::move(_unused.back());
    _unused.pop_back();
    e.Time = Now();
    e.XOffset = e.YOffset = 0;
    _list.push_back(std::move(e));
    return _list.back();
  }
  Entry e;
  e.Time = Now();
  auto o = engine::SceneObject::Create(std::to_string(_counter), true);
  o->GetTransform().SetParent(&GetTransform(), false);
  e.Image = o->AddComponent<engine::Image>();
  e.Image->sprite = Sprite;
  o->GetUiTransform()->SetSizeDelta({Width, Height});
  // Tiny until the first Update applies the scale curve, which has the same lower limit.
  o->GetTransform().SetLocalScale({0.001f, 0.001f, 0.001f});
  _list.push_back(std::move(e));
  ++_counter;
  return _list.back();
}

void HUDImage::Add(engine::Color c, float stayDuration) {
  if (!Enabled()) return;
  Entry& e = Obtain();
  e.Stay = stayDuration;
  if (engine::Alive(e.Image)) e.Image->color = c;
  // Sorting moves entries, so `e` may refer to another image afterwards; set everything on it
  // before this.
  SortList();
}

void HUDImage::Update() {
  const float now = Now();
  if (!_captured) {
    // The curves hand out copies of their keys: take them once.
    _captured = true;
    _xOffsets = XOffsetCurve.Keys();
    _yOffsets = YOffsetCurve.Keys();
    _alphas = AlphaCurve.Keys();
    _scales = ScaleCurve.Keys();
  }
  // With the default curves the last keys are at 3, 3, 1 and 0.25, so `end` is 3: an image spawned
  // at 10 with a stay of 2 is retired once the clock passes 15.
  const float end = std::max(
      {LastKeyTime(_xOffsets), LastKeyTime(_yOffsets), LastKeyTime(_alphas), LastKeyTime(_scales)});

  // Walking backwards lets an entry be erased without shifting those still to be visited.
  for (size_t i = _list.size(); i-- > 0;) {
    Entry& e = _list[i];
    if (!engine::Alive(e.Image)) {  // its object was destroyed from outside: forget it
      _list.erase(_list.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    const float t = now - e.MovementStart();
    e.XOffset = XOffsetCurve.Evaluate(t);
    e.YOffset = YOffsetCurve.Evaluate(t);
    engine::Color col = e.Image->color;
    col.a = AlphaCurve.Evaluate(t);
    e.Image->color = col;
    // The scale runs from the spawn time, not from the movement start, so the image pops in during
    // its stay.
    const float s = std::max(0.001f, ScaleCurve.Evaluate(now - e.Time));
    e.Image->GetTransform().SetLocalScale({s, s, s});
    if (t > end) {
      _unused.push_back(std::move(e));
      _list.erase(_list.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      e.Image->SetEnabled(true);
    }
  }

  float ax = 0, ay = 0;
  for (size_t i = _list.size(); i-- > 0;) {
    Entry& e = _list[i];
    // Each image sits at its own curve offset or just past the previous one, whichever is larger.
    // With Offset.y 30 and scale 1, curve offsets of 0, 10 and 80 give heights of 0, 30 and 80.
    const float x = std::max(ax, e.XOffset);
    const float y = std::max(ay, e.YOffset);
    engine::Transform& t = e.Image->GetTransform();
    t.SetLocalPosition({x, y, 0});
    const engine::Vector3 scale = t.LocalScale();
    ax = x + Nearest(Offset.x * scale.x);
    ay = y + Nearest(Offset.y * scale.y);
  }
}

void HUDImage::OnDisable() {
  for (size_t i = _list.size(); i-- > 0;) {
    if (engine::Alive(_list[i].Image)) {
      // The entry stays in the list and the real-time clock runs on, so the next Update either
      // shows the image again or retires it.
      _list[i].Image->SetEnabled(false);
    } else {
      _list.erase(_list.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}
