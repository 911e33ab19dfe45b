// Small value types of the scene: vectors, colours, rectangles and the transform matrix.
#pragma once

#include <cmath>

namespace engine {

struct Vector2 {
  float x = 0, y = 0;
  constexpr Vector2() = default;
  constexpr Vector2(float x_, float y_) : x(x_), y(y_) {}
  constexpr Vector2 operator+(Vector2 o) const { return {x + o.x, y + o.y}; }
  constexpr Vector2 operator-(Vector2 o) const { return {x - o.x, y - o.y}; }
  constexpr Vector2 operator*(float s) const { return {x * s, y * s}; }
  // Component-wise product, as rectangle maths needs it.
  constexpr Vector2 Scale(Vector2 o) const { return {x * o.x, y * o.y}; }
  // Compares the floats exactly, without a tolerance, and a vector holding a NaN is not equal even
  // to itself.
  constexpr bool operator==(const Vector2&) const = default;
  float Length() const { return std::sqrt(x * x + y * y); }
  // Each axis has its own factor, and factors outside 0 to 1 extrapolate: from (0, 0) to (10, 20)
  // with t = (0.5, 2) the result is (5, 40).
  static constexpr Vector2 Lerp(Vector2 a, Vector2 b, Vector2 t) {
    return {a.x + (b.x - a.x) * t.x, a.y + (b.y - a.y) * t.y};
  }
};

struct Vector3 {
  float x = 0, y = 0, z = 0;
  constexpr Vector3() = default;
  // Two arguments are enough and leave z at 0, which lets flat positions be written as {x, y}.
  constexpr Vector3(float x_, float y_, float z_ = 0) : x(x_), y(y_), z(z_) {}
  constexpr Vector3 operator+(Vector3 o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr Vector3 operator-(Vector3 o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
  constexpr Vector3 Scale(Vector3 o) const { return {x * o.x, y * o.y, z * o.z}; }
  constexpr bool operator==(const Vector3&) const = default;
  float Length() const { return std::sqrt(x * x + y * y + z * z); }
};

struct Vector4 {
  float x = 0, y = 0, z = 0, w = 0;
  constexpr bool operator==(const Vector4&) const = default;
};

// Opaque white unless set, so multiplying by a default colour changes nothing.
struct Color {
  float r = 1, g = 1, b = 1, a = 1;
  constexpr bool operator==(const Color&) const = default;
};

// A corner plus a size. Nothing forces the size to be positive; with a negative width Min() lies
// to the right of Max().
struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  constexpr Vector2 Min() const { return {x, y}; }
  constexpr Vector2 Max() const { return {x + width, y + height}; }
  constexpr Vector2 Size() const { return {width, height}; }
  constexpr Vector2 Center() const { return {x + width / 2, y + height / 2}; }
  // The low edges belong to the rectangle and the high edges do not, so a point on the border
  // shared by two neighbours is in one of them only. {0, 0, 10, 10} contains (0, 0) but not (10,
  // 5), and a width or height of zero contains nothing.
  constexpr bool Contains(Vector2 p) const {
    return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height;
  }
  constexpr bool operator==(const Rect&) const = default;
};

// Column-major 4x4 affine matrix.
struct Matrix4x4 {
  // Each group of four is a column, not a row. A default matrix is the identity, which is what
  // Identity() returns.
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  static Matrix4x4 Identity() { return {}; }
  // Translation * rotation (Euler degrees, applied Z, then X, then Y) * scale.
  static Matrix4x4 TRS(Vector3 t, Vector3 eulerDegrees, Vector3 s);
  // The right operand acts first: (a * b).MultiplyPoint(p) equals
  // a.MultiplyPoint(b.MultiplyPoint(p)) up to rounding, so a parent's matrix goes on the left of
  // its child's.
  Matrix4x4 operator*(const Matrix4x4& o) const;
  // Takes p with w = 1, so the translation applies; the bottom row is ignored and there is no
  // divide by w.
  Vector3 MultiplyPoint(Vector3 p) const;
  // Takes v with w = 0: rotation and scale apply, translation does not. The length changes with
  // the scale.
  Vector3 MultiplyVector(Vector3 v) const;
  // Inverse of an affine matrix (identity when singular).
  Matrix4x4 InverseAffine() const;
};

}  // namespace engine
