#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/anim/AnimationCurve.h"
#include "engine/core/Errors.h"

namespace engine {
namespace {

TEST(AnimationCurve, EvaluatesHermiteSegmentsAndHoldsTheEnds) {
  const AnimationCurve flat({{0, 0, 0, 0}, {3, 40, 0, 0}});    // zero tangents
  const AnimationCurve sloped({{0, 0, 0, 2}, {2, 0, -2, 0}});  // a bump: out 2, in -2
  const AnimationCurve linear = AnimationCurve::Linear(1, 10, 3, 30);
  const float inf = std::numeric_limits<float>::infinity();
  const AnimationCurve step({{0, 5, 0, inf}, {1, 9, 0, 0}});
  struct Case {
    const AnimationCurve* curve;
    float t, expected;
  } cases[] = {
      {&flat, -1, 0},  // before the first key: its value
      {&flat, 0, 0},
      {&flat, 1.5f, 20},  // u = 0.5: 40 * (3/4 - 2/8)
      {&flat, 0.75f, 40 * (3 * 0.0625f - 2 * 0.015625f)},
      {&flat, 3, 40},
      {&flat, 10, 40},  // after the last key: held
      {&sloped, 1, 1},  // h10 * dt * 2 + h11 * dt * -2 = 0.125 * 4 + 0.125 * 4
      {&linear, 2, 20},
      {&linear, 0, 10},
      {&step, 0.99f, 5},  // an infinite tangent holds the first value
      {&step, 1, 9},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(c.curve->Evaluate(c.t), c.expected, 1e-4f) << "t = " << c.t;
  }
}

TEST(AnimationCurve, KeysAreSortedDeduplicatedAndCopied) {
  AnimationCurve c({{2, 1, 0, 0}, {0, 0, 0, 0}, {2, 7, 0, 0}});
  auto keys = c.Keys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].time, 0);
  EXPECT_EQ(keys[1].value, 7) << "of keys at one time the last given wins";
  keys[0].value = 100;  // a copy: the curve is unchanged
  EXPECT_EQ(c.Evaluate(0), 0);

  EXPECT_EQ(c.AddKey(1, 3), 1);
  EXPECT_EQ(c.AddKey(1, 4), -1) << "a key at an existing time is refused";
  EXPECT_EQ(c.Length(), 3);
  c.RemoveKey(1);
  EXPECT_EQ(c.Length(), 2);
  EXPECT_THROW(c.RemoveKey(5), IndexOutOfRangeError);
  EXPECT_EQ(AnimationCurve().Evaluate(3), 0) << "a curve without keys reads 0";
}

}  // namespace
}  // namespace engine
