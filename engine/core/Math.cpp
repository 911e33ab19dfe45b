/*
 * Builds, combines, applies and inverts affine transforms stored column-major, so the element in
 * row r and column c is m[c * 4 + r] and the translation sits in m[12] to m[14]. TRS makes a
 * matrix from position, angles and scale, the product chains matrices, and the two Multiply
 * functions apply one to points or directions. InverseAffine relies on the bottom row being 0, 0,
 * 0, 1, which TRS writes.
 */
#include "engine/core/Math.h"

namespace engine {

Matrix4x4 Matrix4x4::TRS(Vector3 t, Vector3 e, Vector3 s) {
  constexpr float kDeg = 3.14159265358979323846f / 180.0f;
  const float cx = std::cos(e.x * kDeg), sx = std::sin(e.x * kDeg);
  const float cy = std::cos(e.y * kDeg), sy = std::sin(e.y * kDeg);
  const float cz = std::cos(e.z * kDeg), sz = std::sin(e.z * kDeg);
  // R = Ry * Rx * Rz (Z first), rows r[i][j].
  const float r00 = cy * cz + sy * sx * sz, r01 = -cy * sz + sy * sx * cz, r02 = sy * cx;
  const float r10 = cx * sz, r11 = cx * cz, r12 = -sx;
  const float r20 = -sy * cz + cy * sx * sz, r21 = sy * sz + cy * sx * cz, r22 = cy * cx;
  Matrix4x4 o;
  // Each rotation column is multiplied by one scale factor, so scaling happens along the local
  // axes before the rotation. With e = (0, 90, 0) and unit scale the first column is about (0, 0,
  // -1): the local x axis ends up along -z.
  o.m[0] = r00 * s.x; o.m[1] = r10 * s.x; o.m[2] = r20 * s.x; o.m[3] = 0;
  o.m[4] = r01 * s.y; o.m[5] = r11 * s.y; o.m[6] = r21 * s.y; o.m[7] = 0;
  o.m[8] = r02 * s.z; o.m[9] = r12 * s.z; o.m[10] = r22 * s.z; o.m[11] = 0;
  o.m[12] = t.x; o.m[13] = t.y; o.m[14] = t.z; o.m[15] = 1;
  return o;
}

Matrix4x4 Matrix4x4::operator*(const Matrix4x4& b) const {
  Matrix4x4 o;
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      float v = 0;
      // Row r of this matrix meets column c of b, so the product applies b first and this matrix
      // second.
      for (int k = 0; k < 4; ++k) v += m[k * 4 + r] * b.m[c * 4 + k];
      o.m[c * 4 + r] = v;
    }
  }
  return o;
}

Vector3 Matrix4x4::MultiplyPoint(Vector3 p) const {
  return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
          m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

Vector3 Matrix4x4::MultiplyVector(Vector3 v) const {
  return {m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z,
          m[2] * v.x + m[6] * v.y + m[10] * v.z};
}

Matrix4x4 Matrix4x4::InverseAffine() const {
  // Invert the 3x3 part, then the translation.
  const float a = m[0], b = m[4], c = m[8];
  const float d = m[1], e = m[5], f = m[9];
  const float g = m[2], h = m[6], i = m[10];
  // The cofactors of the first row serve twice: they give the determinant and, divided by it, the
  // first column of the inverse.
  const float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  const float det = a * A + b * B + c * C;
  // The limit is absolute, so tiny scales count as singular too: a uniform scale of 0.00001 has a
  // determinant near 1e-15 and yields the identity.
  if (std::fabs(det) < 1e-12f) return Identity();
  const float inv = 1.0f / det;
  Matrix4x4 o;
  o.m[0] = A * inv; o.m[4] = -(b * i - c * h) * inv; o.m[8] = (b * f - c * e) * inv;
  o.m[1] = B * inv; o.m[5] = (a * i - c * g) * inv; o.m[9] = -(a * f - c * d) * inv;
  o.m[2] = C * inv; o.m[6] = -(a * h - b * g) * inv; o.m[10] = (a * e - b * d) * inv;
  o.m[3] = o.m[7] = o.m[11] = 0;
  o.m[15] = 1;
  // From q = M * p + t follows p = inv(M) * q - inv(M) * t, so the new translation is the old one
  // taken through the inverted 3x3 part and negated. That part must be complete by now.
  const Vector3 t = o.MultiplyVector({m[12], m[13], m[14]});
  o.m[12] = -t.x; o.m[13] = -t.y; o.m[14] = -t.z;
  return o;
}

}  // namespace engine
