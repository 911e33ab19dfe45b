/*
 * Stores keyframes in time order and samples a smooth curve through them. SetKeys sorts and
 * merges, while AddKey inserts in place and refuses a time already taken, so Evaluate can use a
 * binary search and divide by the gap between two keys. The static builders only choose two keys
 * and their tangents and go through the same constructor.
 */
#include "engine/anim/AnimationCurve.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/Errors.h"

namespace engine {

AnimationCurve::AnimationCurve(std::vector<Keyframe> keys) {
  SetKeys(std::move(keys));
}

void AnimationCurve::SetKeys(std::vector<Keyframe> keys) {
  // The sort must be stable: keys of equal time stay in the order given, so the loop below ends up
  // with the last of them.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const Keyframe& a, const Keyframe& b) { return a.time < b.time; });
  keys_.clear();
  for (const auto& k : keys) {
    if (!keys_.empty() && keys_.back().time == k.time) {
      keys_.back() = k;
    } else {
      keys_.push_back(k);
    }
  }
}

float AnimationCurve::Evaluate(float t) const {
  if (keys_.empty()) return 0;
  if (t <= keys_.front().time) return keys_.front().value;
  if (t >= keys_.back().time) return keys_.back().value;
  // The checks above leave t strictly between the first and last key, so both next and next - 1
  // exist. With keys at 0, 1 and 2 and t = 1, next is the key at 2.
  auto next = std::upper_bound(keys_.begin(), keys_.end(), t,
                               [](float v, const Keyframe& k) { return v < k.time; });
  const Keyframe& k1 = *next;
  const Keyframe& k0 = *(next - 1);
  const float dt = k1.time - k0.time;
  // This must come before the formula, where a weight of 0 times an infinite tangent would give
  // NaN.
  if (std::isinf(k0.outTangent) || std::isinf(k1.inTangent)) return k0.value;
  const float u = (t - k0.time) / dt;
  const float u2 = u * u, u3 = u2 * u;
  const float h00 = 2 * u3 - 3 * u2 + 1;
  const float h10 = u3 - 2 * u2 + u;
  const float h01 = -2 * u3 + 3 * u2;
  const float h11 = u3 - u2;
  // Tangents are slopes over time while u runs from 0 to 1, hence the factor dt. EaseInOut(0, 0,
  // 2, 10) at t = 1 has u = 0.5 and h01 = 0.5, which gives 5.
  return h00 * k0.value + h10 * dt * k0.outTangent + h01 * k1.value + h11 * dt * k1.inTangent;
}

int AnimationCurve::AddKey(Keyframe key) {
  auto it = std::lower_bound(keys_.begin(), keys_.end(), key.time,
                             [](const Keyframe& k, float v) { return k.time < v; });
  if (it != keys_.end() && it->time == key.time) return -1;
  it = keys_.insert(it, key);
  return static_cast<int>(it - keys_.begin());
}

void AnimationCurve::RemoveKey(int index) {
  if (index < 0 || index >= Length()) {
    throw IndexOutOfRangeError("Index " + std::to_string(index) +
                               " is out of range of the curve's keys.");
  }
  keys_.erase(keys_.begin() + index);
}

AnimationCurve AnimationCurve::EaseInOut(float t0, float v0, float t1, float v1) {
  return AnimationCurve({{t0, v0, 0, 0}, {t1, v1, 0, 0}});
}

AnimationCurve AnimationCurve::Linear(float t0, float v0, float t1, float v1) {
  // Equal times would divide by zero. The slope is then 0, and SetKeys merges the two keys into
  // one that holds v1.
  const float slope = t1 != t0 ? (v1 - v0) / (t1 - t0) : 0;
  return AnimationCurve({{t0, v0, 0, slope}, {t1, v1, slope, 0}});
}

AnimationCurve AnimationCurve::Constant(float t0, float t1, float value) {
  return AnimationCurve({{t0, value, 0, 0}, {t1, value, 0, 0}});
}

}  // namespace engine
