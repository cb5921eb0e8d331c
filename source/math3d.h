// Single-precision vectors, 4x4 column-major matrices, quaternions and rigid transforms shared
// by the engine and the converter. Angles are radians; matrices act on column vectors.
#pragma once

#include <cmath>
#include <iosfwd>

struct Vector {
  float x = 0, y = 0, z = 0, w = 0;

  constexpr Vector() = default;
  constexpr Vector(float x_, float y_, float z_, float w_ = 0) : x(x_), y(y_), z(z_), w(w_) {}
  // The first n values of the array; the other components stay 0.
  Vector(const float* values, int n);

  float& operator[](int i) { return (&x)[i]; }
  float operator[](int i) const { return (&x)[i]; }

  void CopyTo(float out[4]) const;
  void Normalize();

  Vector& operator+=(const Vector& b) {
    x += b.x, y += b.y, z += b.z, w += b.w;
    return *this;
  }
  Vector& operator-=(const Vector& b) {
    x -= b.x, y -= b.y, z -= b.z, w -= b.w;
    return *this;
  }
  Vector& operator*=(float k) {
    x *= k, y *= k, z *= k, w *= k;
    return *this;
  }
};

inline Vector operator+(const Vector& a, const Vector& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}
inline Vector operator-(const Vector& a, const Vector& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}
inline Vector operator-(const Vector& a) { return {-a.x, -a.y, -a.z, -a.w}; }
inline Vector operator*(const Vector& a, float k) { return {a.x * k, a.y * k, a.z * k, a.w * k}; }
inline Vector operator*(float k, const Vector& a) { return a * k; }
inline bool operator==(const Vector& a, const Vector& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// Three components: w takes no part.
inline float Dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector Cross(const Vector& a, const Vector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0};
}
// Four components: a direction measured here must carry w = 0.
inline float Length(const Vector& a) {
  return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z + a.w * a.w);
}
inline Vector Normalized(const Vector& a) { return a * (1.0f / Length(a)); }

std::ostream& operator<<(std::ostream& os, const Vector& v);

struct Quaternion {
  float s = 1;
  Vector v;

  constexpr Quaternion() = default;
  constexpr Quaternion(float s_, const Vector& v_) : s(s_), v(v_) {}

  float Length() const { return std::sqrt(s * s + v.x * v.x + v.y * v.y + v.z * v.z); }
  Quaternion Inverse() const;
  Quaternion Log() const;
  Quaternion Exp() const;
  Quaternion Power(float k) const;
  // Rotation angle and axis; a quaternion longer than 1 is normalised first.
  void ToAxisAngle(Vector& axis, float& angle) const;
};

inline Quaternion operator*(const Quaternion& p, const Quaternion& q) {
  return {p.s * q.s - Dot(p.v, q.v), p.s * q.v + q.s * p.v + Cross(p.v, q.v)};
}
// Product with the pure quaternion (0, u).
inline Quaternion operator*(const Quaternion& q, const Vector& u) {
  return {-Dot(q.v, u), q.s * u + Cross(q.v, u)};
}
inline Quaternion operator*(float k, const Quaternion& q) { return {k * q.s, k * q.v}; }
inline Quaternion operator*(const Quaternion& q, float k) { return k * q; }
inline Quaternion operator+(const Quaternion& p, const Quaternion& q) {
  return {p.s + q.s, p.v + q.v};
}
inline Quaternion operator-(const Quaternion& p, const Quaternion& q) {
  return {p.s - q.s, p.v - q.v};
}
inline bool operator==(const Quaternion& p, const Quaternion& q) {
  return p.s == q.s && p.v == q.v;
}

inline float Dot(const Quaternion& p, const Quaternion& q) { return Dot(p.v, q.v) + p.s * q.s; }
inline Quaternion Conjugate(const Quaternion& q) { return {q.s, -q.v}; }
inline Quaternion Normalized(const Quaternion& q) { return q * (1.0f / q.Length()); }
// q u q* for a unit q, without forming the products: called for every hull point and contact.
inline Vector Rotate(const Quaternion& q, const Vector& u) {
  return 2 * Dot(q.v, u) * q.v + (q.s * q.s - Dot(q.v, q.v)) * u + 2 * q.s * Cross(q.v, u);
}
// No choice of the shorter arc: a negative dot product takes the long way.
Quaternion Slerp(const Quaternion& p, const Quaternion& q, float t);

std::ostream& operator<<(std::ostream& os, const Quaternion& q);

struct Matrix;

struct QuatVec {
  Quaternion q;
  Vector t;

  constexpr QuatVec() = default;
  constexpr QuatVec(const Quaternion& q_, const Vector& t_) : q(q_), t(t_) {}
  // Rotation of the upper 3x3 (with a non-negative scalar part) and the translation column.
  explicit QuatVec(const Matrix& m);

  static QuatVec Identity() { return {}; }
  Vector Transform(const Vector& u) const { return Rotate(q, u) + t; }
  QuatVec Inverse() const;
};

// A after B: B is applied first.
QuatVec operator*(const QuatVec& a, const QuatVec& b);

struct Matrix {
  float m[16];  // column-major: element (r, c) is m[c * 4 + r]

  Matrix() : m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1} {}  // identity
  explicit Matrix(const float values[16]);

  float& operator()(int r, int c) { return m[c * 4 + r]; }
  float operator()(int r, int c) const { return m[c * 4 + r]; }
  const float* Data() const { return m; }

  static Matrix Identity() { return {}; }
  static Matrix Zero() {
    Matrix r;
    for (float& e : r.m) e = 0;
    return r;
  }
  static Matrix Translation(float x, float y, float z);
  static Matrix Skew(float a, float b, float c);
  static Matrix Skew(const Vector& u) { return Skew(u.x, u.y, u.z); }
  static Matrix RotationZYX(float a, float b, float c);  // Rz(c) Ry(b) Rx(a)
  static Matrix RotationXYZ(float a, float b, float c);  // Rx(c) Ry(b) Rz(a)
  static Matrix Perspective(float fov, float aspect, float nearZ, float farZ);
  static Matrix InversePerspective(float fov, float aspect, float nearZ, float farZ);
  static Matrix FromQuaternion(const Quaternion& q);
  static Matrix FromQuatTrans(const Quaternion& q, const Vector& t);
  static Matrix FromQuatVec(const QuatVec& qv) { return FromQuatTrans(qv.q, qv.t); }
  static Matrix InverseOfQuatVec(const QuatVec& qv);

  void SetRow(int r, const Vector& v);
  Vector GetRow(int r) const;
  void SetColumn(int c, const Vector& v);
  Vector GetColumn(int c) const;  // three components, w = 0

  void Transpose();
  void InverseRigid();
  void OrthonormalizeColumns();
  float Trace(int n) const;
};

// Inline, as the bodies' inertia tensors go through them every step.
inline Matrix operator*(const Matrix& a, const Matrix& b) {
  Matrix r = Matrix::Zero();
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 4; ++k) {
      const float bk = b(k, c);
      for (int row = 0; row < 4; ++row) r(row, c) += a(row, k) * bk;
    }
  return r;
}
inline Vector operator*(const Matrix& a, const Vector& v) {
  Vector r;
  for (int row = 0; row < 4; ++row)
    r[row] = a(row, 0) * v.x + a(row, 1) * v.y + a(row, 2) * v.z + a(row, 3) * v.w;
  return r;
}
Matrix operator*(float k, const Matrix& a);
Matrix operator+(const Matrix& a, const Matrix& b);

std::ostream& operator<<(std::ostream& os, const Matrix& m);

// x brought into [0, period] as subtracting or adding whole periods does (a value equal to
// the period stays); a period that is not positive returns x unchanged, an infinite x gives a
// non-number.
float Wrap(float x, float period);

// Guards that reject a NaN along with the values they name, where a plain `x <= limit` would
// let a NaN through: NanOrAtMost(x, 0) is true for NaN and for any x not above 0.
template <class T, class L>
constexpr bool NanOrAtMost(T x, L limit) {
  return !(x > limit);
}
template <class T, class L>
constexpr bool NanOrBelow(T x, L limit) {
  return !(x >= limit);
}
template <class T, class L>
constexpr bool NanOrAtLeast(T x, L limit) {
  return !(x < limit);
}
template <class T>
constexpr bool NanOrZero(T x) {
  return !(x != 0);
}
