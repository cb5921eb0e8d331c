// Operations of the math types whose formulas are too long to stay inline.
#include "math3d.h"

#include <algorithm>
#include <ios>
#include <ostream>

// Builds, combines, inverts, interpolates and prints vectors, quaternions, rigid transforms and
// 4x4 matrices. A rotation passes between its two forms through the QuatVec constructor, which
// reads it out of a matrix, and FromQuaternion, which writes it back. The rigid inverses use a
// conjugate or a transpose in place of a general inverse, so they hold only for unit quaternions
// and orthonormal axes. In a product the right factor acts first.
Vector::Vector(const float* values, int n) {
  for (int i = 0; i < 4; ++i) (*this)[i] = i < n ? values[i] : 0.0f;
}

void Vector::CopyTo(float out[4]) const { out[0] = x, out[1] = y, out[2] = z, out[3] = w; }

// A zero vector has no direction: its components become non-numbers.
void Vector::Normalize() { *this = Normalized(*this); }

namespace {
// Fixed notation, leading sign, 4 decimals; the stream keeps the format afterwards.
std::ostream& numberFormat(std::ostream& os) {
  os.setf(std::ios::fixed, std::ios::floatfield);
  os.setf(std::ios::showpos);
  os.precision(4);
  return os;
}
}  // namespace

std::ostream& operator<<(std::ostream& os, const Vector& v) {
  numberFormat(os);
  return os << v.x << ' ' << v.y << ' ' << v.z << ' ' << v.w << ' ' << std::endl;
}

// The conjugate over the squared length: q times it is the identity for any non-zero q, not
// only for unit ones.
Quaternion Quaternion::Inverse() const { return Conjugate(*this) * (1.0f / (s * s + ::Dot(v, v))); }

// For a unit quaternion this is the axis times half the rotation angle. At s = 1, or when rounding
// puts s outside [-1, 1] and acos gives a non-number, the test fails and the result is zero.
Quaternion Quaternion::Log() const {
  const float alpha = std::acos(s);
  const float sigma = std::sin(alpha);
  if (sigma > 0) return {0, (alpha / sigma) * v};
  return {0, Vector()};
}

Quaternion Quaternion::Exp() const {
  const float alpha = ::Length(v);
  if (alpha > 0) return {std::cos(alpha), (std::sin(alpha) / alpha) * v};
  return {std::cos(alpha), Vector()};
}

// Scales the half angle held by the logarithm: a 90 degree turn about z has the logarithm (0, 0,
// pi/4), and k = 0.5 makes it pi/8, a 45 degree turn.
Quaternion Quaternion::Power(float k) const { return (k * Log()).Exp(); }

void Quaternion::ToAxisAngle(Vector& axis, float& angle) const {
  float qs = s;
  Vector qv = v;
  // acos and the square root below need a scalar part within [-1, 1].
  if (std::fabs(qs) > 1) {
    const float len = Length();
    qs /= len;
    qv = qv * (1.0f / len);
  }
  angle = 2 * std::acos(qs);
  // This is the sine of half the angle, the length of a unit quaternion's vector part. Near zero
  // the axis is undefined, so the short vector is returned unscaled rather than divided by almost
  // nothing.
  const float d = std::sqrt(1 - qs * qs);
  axis = d > 1e-8f ? qv * (1.0f / d) : qv;
}

namespace {
constexpr float kOppositeTolerance = 1e-6f;
}  // namespace

Quaternion Slerp(const Quaternion& p, const Quaternion& q, float t) {
  if (t <= 0) return p;
  if (t >= 1) return q;
  if ((q - p).Length() < 1e-8f) return p;
  // Opposite quaternions stand for the same rotation, and q + p has no direction to turn
  // along (normalising it gives non-numbers): the rotation itself is the answer. Below this
  // length the direction of q + p is float rounding only.
  if ((q + p).Length() < kOppositeTolerance) return p;
  const float c = Dot(p, q);
  // Rounding can push the dot product of unit quaternions just past 1, where acos has no value;
  // the normalised linear blend below serves that case.
  if (std::fabs(c) <= 1) {
    const float alpha = std::acos(c);
    // Removing p's share of q leaves the direction at right angles to p, so the cosine and sine
    // weights trace the arc at constant speed. From the identity to 90 degrees about z, t = 0.5
    // gives cos(pi/8) and sin(pi/8), which is 45 degrees.
    const Quaternion r = Normalized(q + (-c) * p);
    return std::cos(t * alpha) * p + std::sin(t * alpha) * r;
  }
  return Normalized((1 - t) * p + t * q);
}

std::ostream& operator<<(std::ostream& os, const Quaternion& q) {
  numberFormat(os);
  os << q.s << ", ";
  return os << q.v;
}

QuatVec::QuatVec(const Matrix& m) {
  t = m.GetColumn(3);
  const float trace = m(0, 0) + m(1, 1) + m(2, 2);
  float s, x, y, z;
  // A positive trace keeps the root's argument above 1, so the division by it is well conditioned.
  // Otherwise a diagonal element selects which vector component is computed from the root.
  if (trace > 0) {
    const float k = 0.5f / std::sqrt(trace + 1);
    s = 0.25f / k;
    x = k * (m(1, 2) - m(2, 1));
    y = k * (m(2, 0) - m(0, 2));
    z = k * (m(0, 1) - m(1, 0));
  } else if (m(1, 1) < m(0, 0) && m(0, 0) > m(2, 2)) {
    // For a rotation k is four times the size of x. A half turn about x has the diagonal 1, -1,
    // -1, so k = 4, x = 1 and s = 0.
    const float k = 2 * std::sqrt(m(0, 0) - m(1, 1) - m(2, 2) + 1);
    s = (m(1, 2) - m(2, 1)) / k;
    x = k / 4;
    y = (m(0, 1) + m(1, 0)) / k;
    z = (m(0, 2) + m(2, 0)) / k;
  } else if (m(1, 1) > m(2, 2) && m(1, 1) > m(0, 0)) {
    const float k = 2 * std::sqrt(m(1, 1) - m(0, 0) - m(2, 2) + 1);
    s = (m(2, 0) - m(0, 2)) / k;
    x = (m(0, 1) + m(1, 0)) / k;
    y = k / 4;
    z = (m(1, 2) + m(2, 1)) / k;
  } else {
    const float k = 2 * std::sqrt(m(2, 2) - m(0, 0) - m(1, 1) + 1);
    s = (m(0, 1) - m(1, 0)) / k;
    x = (m(0, 2) + m(2, 0)) / k;
    y = (m(1, 2) + m(2, 1)) / k;
    z = k / 4;
  }
  // The steps above give the conjugate; turn it into the rotation with s >= 0.
  if (s > 0) {
    q = {s, Vector(-x, -y, -z, 0)};
  } else {
    q = {std::fabs(s), Vector(x, y, z, 0)};
  }
}

// Solves q(u) + t = p for u: the translation must be negated and turned back by the inverse
// rotation.
QuatVec QuatVec::Inverse() const {
  const Quaternion c = Conjugate(q);
  return {c, -Rotate(c, t)};
}

QuatVec operator*(const QuatVec& a, const QuatVec& b) {
  return {a.q * b.q, Rotate(a.q, b.t) + a.t};
}

Matrix::Matrix(const float values[16]) { std::copy(values, values + 16, m); }

Matrix Matrix::Translation(float x, float y, float z) {
  Matrix r;
  r.SetColumn(3, Vector(x, y, z, 1));
  return r;
}

// Multiplying by this matrix gives the cross product (a, b, c) x v. The last row and column are
// zero, so the result has w = 0.
Matrix Matrix::Skew(float a, float b, float c) {
  Matrix r = Zero();
  r(0, 1) = -c, r(0, 2) = b;
  r(1, 0) = c, r(1, 2) = -a;
  r(2, 0) = -b, r(2, 1) = a;
  return r;
}

namespace {
Matrix rotX(float t) {
  Matrix r;
  r(1, 1) = std::cos(t), r(1, 2) = -std::sin(t);
  r(2, 1) = std::sin(t), r(2, 2) = std::cos(t);
  return r;
}
Matrix rotY(float t) {
  Matrix r;
  r(0, 0) = std::cos(t), r(0, 2) = std::sin(t);
  r(2, 0) = -std::sin(t), r(2, 2) = std::cos(t);
  return r;
}
Matrix rotZ(float t) {
  Matrix r;
  r(0, 0) = std::cos(t), r(0, 1) = -std::sin(t);
  r(1, 0) = std::sin(t), r(1, 1) = std::cos(t);
  return r;
}
}  // namespace

Matrix Matrix::RotationZYX(float a, float b, float c) { return rotZ(c) * rotY(b) * rotX(a); }
Matrix Matrix::RotationXYZ(float a, float b, float c) { return rotX(c) * rotY(b) * rotZ(a); }

// Maps z = -nearZ to depth -1 and z = -farZ to 1 after division by w = -z. With planes 1 and 3 the
// depth row is -2, -3: z = -3 gives 3 over w = 3. Equal planes divide by zero.
Matrix Matrix::Perspective(float fov, float aspect, float nearZ, float farZ) {
  const float e = 1 / std::tan(fov / 2);
  Matrix r = Zero();
  r(0, 0) = e / aspect;
  r(1, 1) = e;
  r(2, 2) = (nearZ + farZ) / (nearZ - farZ);
  r(2, 3) = 2 * farZ * nearZ / (nearZ - farZ);
  r(3, 2) = -1;
  return r;
}

// Solves the projection's depth and w rows for z and w. The product still needs division by its w:
// with planes 1 and 3, depth 1 gives z = -1 and w = 1/3, hence -3.
Matrix Matrix::InversePerspective(float fov, float aspect, float nearZ, float farZ) {
  const float e = 1 / std::tan(fov / 2);
  Matrix r = Zero();
  r(0, 0) = aspect / e;
  r(1, 1) = 1 / e;
  r(2, 3) = -1;
  r(3, 2) = (nearZ - farZ) / (2 * farZ * nearZ);
  r(3, 3) = (farZ + nearZ) / (2 * farZ * nearZ);
  return r;
}

Matrix Matrix::FromQuaternion(const Quaternion& q) {
  const float w = q.s, x = q.v.x, y = q.v.y, z = q.v.z;
  Matrix r = Zero();
  r(0, 0) = 1 - 2 * (y * y + z * z), r(0, 1) = 2 * (x * y - w * z), r(0, 2) = 2 * (x * z + w * y);
  r(1, 0) = 2 * (x * y + w * z), r(1, 1) = 1 - 2 * (x * x + z * z), r(1, 2) = 2 * (y * z - w * x);
  r(2, 0) = 2 * (x * z - w * y), r(2, 1) = 2 * (y * z + w * x), r(2, 2) = 1 - 2 * (x * x + y * y);
  r(3, 3) = 1;
  return r;
}

Matrix Matrix::FromQuatTrans(const Quaternion& q, const Vector& t) {
  Matrix r = FromQuaternion(q);
  r.SetColumn(3, t);
  // SetColumn has just copied t.w here, and a translation commonly carries w = 0.
  r(3, 3) = 1;
  return r;
}

Matrix Matrix::InverseOfQuatVec(const QuatVec& qv) {
  const Quaternion c = Conjugate(qv.q);
  Matrix r = FromQuaternion(c);
  r.SetColumn(3, Rotate(c, -qv.t));
  r(3, 3) = 1;
  return r;
}

void Matrix::SetRow(int r, const Vector& v) {
  for (int c = 0; c < 4; ++c) (*this)(r, c) = v[c];
}

Vector Matrix::GetRow(int r) const {
  return {(*this)(r, 0), (*this)(r, 1), (*this)(r, 2), (*this)(r, 3)};
}

void Matrix::SetColumn(int c, const Vector& v) {
  for (int r = 0; r < 4; ++r) (*this)(r, c) = v[r];
}

Vector Matrix::GetColumn(int c) const { return {(*this)(0, c), (*this)(1, c), (*this)(2, c), 0}; }

void Matrix::Transpose() {
  // Starting right of the diagonal swaps each pair once; visiting both halves would undo the work.
  for (int r = 0; r < 4; ++r)
    for (int c = r + 1; c < 4; ++c) std::swap((*this)(r, c), (*this)(c, r));
}

// The result is built in a separate matrix because the old rotation is still being read. Scale or
// shear would make the transpose differ from the inverse.
void Matrix::InverseRigid() {
  const Vector t = GetColumn(3);
  Matrix rt = Zero();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) rt(r, c) = (*this)(c, r);
  Vector nt;
  for (int r = 0; r < 3; ++r) nt[r] = -(rt(r, 0) * t.x + rt(r, 1) * t.y + rt(r, 2) * t.z);
  nt.w = 1;
  rt.SetColumn(3, nt);
  rt.SetRow(3, Vector(0, 0, 0, 1));
  *this = rt;
}

// Each axis is scaled by its own length, leaving the angles between them unchanged. GetColumn
// returns w = 0, so the bottom row of these columns is cleared too.
void Matrix::OrthonormalizeColumns() {
  for (int c = 0; c < 3; ++c) SetColumn(c, Normalized(GetColumn(c)));
}

float Matrix::Trace(int n) const {
  float sum = 0;
  for (int i = 0; i < n; ++i) sum += (*this)(i, i);
  return sum;
}

Matrix operator*(float k, const Matrix& a) {
  Matrix r = a;
  for (float& e : r.m) e *= k;
  return r;
}

Matrix operator+(const Matrix& a, const Matrix& b) {
  Matrix r = a;
  for (int i = 0; i < 16; ++i) r.m[i] += b.m[i];
  return r;
}

std::ostream& operator<<(std::ostream& os, const Matrix& m) {
  numberFormat(os);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) os << m(r, c) << ' ';
    os << std::endl;
  }
  return os;
}

// With period 3, 7 gives 1, 6 gives 3, -1 gives 2 and -6 gives 0. A NaN x fails both comparisons
// and comes back unchanged.
float Wrap(float x, float period) {
  // A period that is not positive has no range to wrap into (and the loops would never end).
  if (NanOrAtMost(period, 0)) return x;
  // fmod first, so that neither a huge value nor a tiny period keeps a loop going; it is exact,
  // and an infinite value becomes a non-number instead of a hang.
  if (x > period) {
    x = std::fmod(x, period);
    // A whole number of periods stays at the period, as repeated subtraction leaves it.
    return x == 0 ? period : x;
  }
  if (x < 0) {
    x = std::fmod(x, period);
    if (x == 0) return 0.0f;
    x += period;
  }
  return x;
}
