// Arithmetic shared by the pair test's files (quaternions, plane lengths), in a form their loops
// can inline.
#pragma once

#include <cmath>

#include "math3d.h"

namespace narrow {

// The same arithmetic as Rotate.
inline Vector rotate(const Quaternion& q, const Vector& u) {
  return 2 * Dot(q.v, u) * q.v + (q.s * q.s - Dot(q.v, q.v)) * u + 2 * q.s * Cross(q.v, u);
}

inline Quaternion multiply(const Quaternion& p, const Quaternion& q) {
  return {p.s * q.s - Dot(p.v, q.v), p.s * q.v + q.s * p.v + Cross(p.v, q.v)};
}

// X^-1 composed with Y, as QuatVec's Inverse and product compute it.
inline QuatVec relative(const QuatVec& x, const QuatVec& y) {
  const Quaternion c = Conjugate(x.q);
  const Vector t = -rotate(c, x.t);
  return {multiply(c, y.q), rotate(c, y.t) + t};
}

// std::hypot of two floats without the call into the maths library: a float's square is exact
// in double, and the square root of the two squares' sum, rounded to float, is the correctly
// rounded length the library gives. Infinities and NaNs keep the library's rules.
inline float planeLength(float du, float dv) {
  if (!std::isfinite(du) || !std::isfinite(dv)) return std::hypot(du, dv);
  const double u = du, v = dv;
  return static_cast<float>(std::sqrt(u * u + v * v));
}

}  // namespace narrow
