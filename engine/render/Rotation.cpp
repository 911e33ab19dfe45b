/*
 * Reads and writes a transform's rotation in world space as Euler angles. When no ancestor is
 * rotated, the local angles are used directly, which avoids rounding and keeps the caller's
 * numbers. Otherwise the angles go through rotation matrices, and EulerOf turns the result back
 * into degrees.
 */
#include "engine/render/Rotation.h"

#include <cmath>

#include "engine/scene/Transform.h"

namespace engine {
namespace {

constexpr float kRad = 180.0f / 3.14159265358979323846f;

struct Rot {
  // Indexed [row][column], while Matrix4x4 stores column by column.
  float r[3][3];
};

// The rotation part of a matrix, with each axis normalised (scale removed).
Rot RotationOf(const Matrix4x4& m) {
  Rot o{};
  for (int c = 0; c < 3; ++c) {
    float len = 0;
    for (int r = 0; r < 3; ++r) len += m.m[c * 4 + r] * m.m[c * 4 + r];
    len = std::sqrt(len);
    for (int r = 0; r < 3; ++r) o.r[r][c] = len > 1e-12f ? m.m[c * 4 + r] / len : 0;
  }
  return o;
}

Rot RotationOf(Vector3 euler) {
  return RotationOf(Matrix4x4::TRS({}, euler, {1, 1, 1}));
}

Rot Multiply(const Rot& a, const Rot& b) {
  Rot o{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) o.r[i][j] += a.r[i][k] * b.r[k][j];
    }
  }
  return o;
}

// For a pure rotation the transpose is the inverse.
Rot Transpose(const Rot& a) {
  Rot o{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) o.r[i][j] = a.r[j][i];
  }
  return o;
}

float Wrap360(float a) {
  a = std::fmod(a, 360.0f);
  // fmod keeps the sign of its input: -450 gives -90, then 270.
  return a < 0 ? a + 360.0f : a;
}

// R = Ry * Rx * Rz: r12 = -sin x, r02 / r22 give y, r10 / r11 give z.
Vector3 EulerOf(const Rot& m) {
  // Rounding can push the value slightly past 1, where asin would return NaN.
  const float sx = std::fmax(-1.0f, std::fmin(1.0f, -m.r[1][2]));
  const float x = std::asin(sx);
  float y, z;
  // Beyond about 89.7 degrees of pitch, both arguments of each atan2 approach zero and y and z can
  // no longer be told apart.
  if (std::fabs(sx) < 0.99999f) {
    y = std::atan2(m.r[0][2], m.r[2][2]);
    z = std::atan2(m.r[1][0], m.r[1][1]);
  } else {  // gimbal lock: put everything in y
    y = std::atan2(-m.r[2][0], m.r[0][0]);
    z = 0;
  }
  return {Wrap360(x * kRad), Wrap360(y * kRad), Wrap360(z * kRad)};
}

// Looks at ancestors only, not at t itself. A root yields true, so callers that get false can rely
// on a parent being there.
bool ParentsUnrotated(const Transform& t) {
  for (const Transform* p = t.Parent(); p; p = p->Parent()) {
    if (!(p->LocalEulerAngles() == Vector3{0, 0, 0})) return false;
  }
  return true;
}

}  // namespace

Vector3 WorldEulerAngles(const Transform& t) {
  if (ParentsUnrotated(t)) return t.LocalEulerAngles();
  return EulerOf(RotationOf(t.LocalToWorld()));
}

void SetWorldEulerAngles(Transform& t, Vector3 euler) {
  if (ParentsUnrotated(t)) {
    t.SetLocalEulerAngles(euler);
    return;
  }
  const Rot parent = RotationOf(t.Parent()->LocalToWorld());
  // Local = inverse parent * world: under a parent turned 90 degrees about y, a world y of 120 is
  // stored as a local 30.
  t.SetLocalEulerAngles(EulerOf(Multiply(Transpose(parent), RotationOf(euler))));
}

}  // namespace engine
