// Keyframe curves. Between two keys the curve is a cubic Hermite spline through the keys'
// values with the first key's out-tangent and the second key's in-tangent (slopes per second);
// before the first key and after the last it holds that key's value. An infinite tangent makes
// the segment a step (it holds the first key's value). A curve without keys reads 0.
#pragma once

#include <vector>

namespace engine {

struct Keyframe {
  float time = 0;
  float value = 0;
  float inTangent = 0;
  float outTangent = 0;
  constexpr bool operator==(const Keyframe&) const = default;
};

class AnimationCurve {
 public:
  AnimationCurve() = default;
  // Keys are sorted by time; of keys with the same time the last one given is kept.
  explicit AnimationCurve(std::vector<Keyframe> keys);

  float Evaluate(float time) const;
  // A copy of the keys, in time order.
  std::vector<Keyframe> Keys() const { return keys_; }
  void SetKeys(std::vector<Keyframe> keys);
  int Length() const { return static_cast<int>(keys_.size()); }
  // Adds a key unless one exists at that time; returns its index or -1.
  int AddKey(Keyframe key);
  int AddKey(float time, float value) { return AddKey(Keyframe{time, value, 0, 0}); }
  // IndexOutOfRangeError when out of range.
  void RemoveKey(int index);

  // Two keys with zero tangents: the smooth step from (t0, v0) to (t1, v1).
  static AnimationCurve EaseInOut(float t0, float v0, float t1, float v1);
  // Two keys whose tangents are the straight line's slope.
  static AnimationCurve Linear(float t0, float v0, float t1, float v1);
  static AnimationCurve Constant(float t0, float t1, float value);

  bool operator==(const AnimationCurve&) const = default;

 private:
  std::vector<Keyframe> keys_;
};

}  // namespace engine
