/*
 * Checks the vector, matrix, quaternion and rigid-transform arithmetic, often by reaching one
 * result along two routes, such as rotating by a quaternion and by its matrix. Rotations are
 * mostly built with axisAngle and compared through expectNear, since trigonometry rounds; exact
 * comparison is kept for results that should come out without error. The tests share no state and
 * can run in any order. The later cases turn to the edges: opposite quaternions, lost signs, and
 * angles or periods that are huge, zero or infinite.
 */
#include "math3d.h"

#include <gtest/gtest.h>

#include <numbers>
#include <sstream>

namespace {
constexpr float kPi = std::numbers::pi_v<float>;

void expectNear(const Matrix& a, const Matrix& b, float tol = 1e-5f) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], tol) << "element " << i;
}
// The sign counts: q and -q fail this comparison although they are the same rotation. The fourth
// component of v is not compared.
void expectNear(const Quaternion& a, const Quaternion& b, float tol = 1e-5f) {
  EXPECT_NEAR(a.s, b.s, tol);
  EXPECT_NEAR(a.v.x, b.v.x, tol);
  EXPECT_NEAR(a.v.y, b.v.y, tol);
  EXPECT_NEAR(a.v.z, b.v.z, tol);
}
// A unit quaternion holds half the angle: a quarter turn gives s = cos(pi / 4), about 0.7071. The
// axis may have any length but zero, as it is normalized here.
Quaternion axisAngle(Vector axis, float angle) {
  return {std::cos(angle / 2), std::sin(angle / 2) * Normalized(axis)};
}
}  // namespace

TEST(Vector, LengthUsesFourComponentsDotUsesThree) {
  EXPECT_FLOAT_EQ(Length(Vector(3, 4, 0, 0)), 5.0f);
  // The fourth component adds 1 to 9 + 16, while Dot below gives 1 + 4 + 9 = 14 and leaves out 4 *
  // 4. Length squared therefore equals Dot(v, v) only when w is 0.
  EXPECT_FLOAT_EQ(Length(Vector(3, 4, 0, 1)), std::sqrt(26.0f));
  const Vector v(1, 2, 3, 4);
  EXPECT_FLOAT_EQ(Dot(v, v), 14.0f);
  EXPECT_EQ(Cross(Vector(1, 0, 0, 7), Vector(0, 1, 0, 9)), Vector(0, 0, 1, 0));
  const float values[] = {5, 6};
  EXPECT_EQ(Vector(values, 2), Vector(5, 6, 0, 0));
}

TEST(Vector, TextFormHasSignAndFourDecimals) {
  std::ostringstream os;
  os << Vector(1, -2.5f, 0, 0.12345f);
  EXPECT_EQ(os.str(), "+1.0000 -2.5000 +0.0000 +0.1235 \n");
  std::ostringstream qs;
  qs << Quaternion(1, Vector(0, 0, 0, 0));
  EXPECT_EQ(qs.str(), "+1.0000, +0.0000 +0.0000 +0.0000 +0.0000 \n");
}

TEST(Matrix, ColumnsRowsAndTranslation) {
  const Matrix t = Matrix::Translation(1, 2, 3);
  // The column comes back with w 0 although the corner element of the matrix is 1, as the row
  // below shows.
  EXPECT_EQ(t.GetColumn(3), Vector(1, 2, 3, 0));
  EXPECT_EQ(t.GetRow(3), Vector(0, 0, 0, 1));
  EXPECT_EQ(t.m[12], 1.0f);  // column-major storage: translation at 12, 13, 14
  EXPECT_EQ(t * Vector(1, 1, 1, 1), Vector(2, 3, 4, 1));
  EXPECT_EQ(Matrix::Skew(Vector(1, 2, 3, 0)) * Vector(4, 5, 6, 0),
            Cross(Vector(1, 2, 3, 0), Vector(4, 5, 6, 0)));
  std::ostringstream os;
  os << t;
  // Text runs row by row, unlike the storage: the first four numbers are the top row, ending in
  // the x translation.
  EXPECT_EQ(os.str().substr(0, 32), "+1.0000 +0.0000 +0.0000 +1.0000 ");
}

TEST(Matrix, RotationOrders) {
  // Rz(c) Ry(b) Rx(a): x turned a quarter about z lands on y.
  const Vector x(1, 0, 0, 0);
  const Vector r = Matrix::RotationZYX(0, 0, kPi / 2) * x;
  EXPECT_NEAR(r.y, 1, 1e-6);
  // Rx(c) Ry(b) Rz(a) applies z first: a quarter about z then a quarter about x.
  const Vector s = Matrix::RotationXYZ(kPi / 2, 0, kPi / 2) * x;
  // In the opposite order the turn about x would leave the x axis alone and the result would be y,
  // so z near 1 pins the order down.
  EXPECT_NEAR(s.z, 1, 1e-6);
}

TEST(Matrix, InversesMultiplyToIdentity) {
  const Quaternion q = axisAngle(Vector(1, 2, 3, 0), 0.7f);
  const Vector t(4, -5, 6, 0);
  const Matrix m = Matrix::FromQuatTrans(q, t);
  // InverseRigid overwrites its object, so it works on a copy and m stays available for the
  // product.
  Matrix inv = m;
  inv.InverseRigid();
  expectNear(inv * m, Matrix::Identity());
  expectNear(Matrix::InverseOfQuatVec(QuatVec(q, t)) * m, Matrix::Identity());

  const float fov = 0.9f, aspect = 4.0f / 3.0f, nearZ = 0.1f, farZ = 500.0f;
  // The tolerance is ten times wider because the elements differ widely in size with depths from
  // 0.1 to 500, and rounding grows with them.
  expectNear(Matrix::Perspective(fov, aspect, nearZ, farZ) *
                 Matrix::InversePerspective(fov, aspect, nearZ, farZ),
             Matrix::Identity(), 1e-4f);
}

TEST(Quaternion, RotateMatchesMatrixAndSlerp) {
  const Quaternion q = axisAngle(Vector(0, 1, 0, 0), kPi / 2);
  const Vector p(1, 0, 0, 0);
  const Vector a = Rotate(q, p);
  const Vector b = Matrix::FromQuaternion(q) * p;
  EXPECT_NEAR(a.z, -1, 1e-6);
  EXPECT_NEAR(b.z, -1, 1e-6);

  const Quaternion id;
  expectNear(Slerp(id, q, 0.5f), axisAngle(Vector(0, 1, 0, 0), kPi / 4));
  // Equal inputs come back unchanged, and t outside 0 to 1 gives the nearer end instead of
  // extrapolating.
  EXPECT_EQ(Slerp(q, q, 0.3f), q);
  EXPECT_EQ(Slerp(id, q, -1), id);
  EXPECT_EQ(Slerp(id, q, 2), q);
}

// q and -q are one rotation; the blend between them is that rotation, not non-numbers.
TEST(Quaternion, SlerpOfOppositeQuaternionsIsTheirRotation) {
  const Quaternion cases[] = {Quaternion(), axisAngle(Vector(0, 1, 0, 0), 1.0f),
                              axisAngle(Vector(1, -2, 0.5f, 0), 2.5f)};
  for (const Quaternion& p : cases) {
    for (float t : {0.25f, 0.5f, 0.75f}) {
      // Besides being a valid rotation, the result must carry the sign of the first argument,
      // since expectNear tells p from -p.
      const Quaternion r = Slerp(p, -1.0f * p, t);
      expectNear(r, p);
      expectNear(Matrix::FromQuaternion(r), Matrix::FromQuaternion(p));
    }
  }
}

TEST(Quaternion, InverseUndoesNonUnitQuaternions) {
  for (float k : {1.0f, 2.0f, 0.25f}) {
    // The conjugate alone would leave a factor of k * k, 4 for k = 2, so Inverse has to divide by
    // the squared length.
    const Quaternion q = k * axisAngle(Vector(1, 2, 3, 0), 0.8f);
    expectNear(q * q.Inverse(), Quaternion());
    expectNear(q.Inverse() * q, Quaternion());
  }
}

TEST(Quaternion, LogExpPowerAxisAngle) {
  const Quaternion q = axisAngle(Vector(0, 0, 1, 0), 1.2f);
  expectNear(q.Log().Exp(), q);
  // Power scales the angle: half of 1.2 is 0.6 about the same axis.
  expectNear(q.Power(0.5f), axisAngle(Vector(0, 0, 1, 0), 0.6f));
  Vector axis;
  float angle;
  q.ToAxisAngle(axis, angle);
  EXPECT_NEAR(angle, 1.2f, 1e-5);
  EXPECT_NEAR(axis.z, 1, 1e-5);
  Quaternion().ToAxisAngle(axis, angle);  // no rotation: the axis is the vector part itself
  EXPECT_EQ(axis, Vector());
  EXPECT_EQ(angle, 0.0f);
}

TEST(QuatVec, FromMatrixKeepsNonNegativeScalar) {
  // One rotation per branch of the extraction: trace positive, and each diagonal largest.
  const Quaternion cases[] = {
      axisAngle(Vector(1, 2, 3, 0), 0.5f), axisAngle(Vector(1, 0, 0, 0), 3.0f),
      axisAngle(Vector(0, 1, 0, 0), 3.0f), axisAngle(Vector(0, 0, 1, 0), 3.0f),
      -1.0f * axisAngle(Vector(1, 1, 0, 0), 1.0f)};
  for (const Quaternion& q : cases) {
    const QuatVec qv(Matrix::FromQuatTrans(q, Vector(1, 2, 3, 0)));
    // A matrix is the same for q and -q, so the sign cannot be recovered and the non-negative
    // scalar is expected. The last case starts with s = -cos(0.5), about -0.88, and comes back
    // negated. The turns by 3.0 have trace 1 + 2 * cos(3), about -0.98, which leads to the
    // diagonal branches.
    const Quaternion expected = q.s < 0 ? -1.0f * q : q;
    expectNear(qv.q, expected);
    EXPECT_GE(qv.q.s, 0);
    EXPECT_EQ(qv.t, Vector(1, 2, 3, 0));
  }
}

TEST(QuatVec, ComposeAndInverse) {
  const QuatVec a(axisAngle(Vector(0, 0, 1, 0), kPi / 2), Vector(1, 0, 0, 0));
  const QuatVec b(axisAngle(Vector(1, 0, 0, 0), 0.3f), Vector(0, 2, 0, 0));
  const Vector p(0.5f, -1, 2, 0);
  // The product a * b applies b first, matching the nested calls on the next line.
  const Vector viaCompose = (a * b).Transform(p);
  const Vector stepwise = a.Transform(b.Transform(p));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(viaCompose[i], stepwise[i], 1e-5);
  const Vector back = a.Inverse().Transform(a.Transform(p));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], p[i], 1e-5);
}

TEST(Wrap, StaysWithinThePeriod) {
  const float twoPi = 2 * kPi;
  struct Case {
    float x, expected;
  } cases[] = {{7, 7 - twoPi}, {-1, twoPi - 1}, {twoPi, twoPi}, {0, 0}, {20, 20 - 3 * twoPi}};
  for (const Case& c : cases) EXPECT_NEAR(Wrap(c.x, twoPi), c.expected, 1e-5) << c.x;
}

// Values and periods the subtraction loops could never finish with.
TEST(Wrap, ReturnsForHugeInfiniteAndZeroArguments) {
  // At 1e30 neighbouring floats lie far more than one period apart, so subtracting a period
  // changes nothing. Whole multiples end on the side they come from: 2 * twoPi gives twoPi, -2 *
  // twoPi gives 0. A zero or negative period returns x unchanged, and an infinite period leaves 3
  // alone but turns -1 into infinity.
  const float twoPi = 2 * kPi;
  const float inf = INFINITY;
  struct Case {
    float x, period;
    bool inRange;   // the result lies in [0, period]
    float exactly;  // the result itself (NaN: a non-number); -1 in range: only the range counts
  } cases[] = {
      {1e30f, twoPi, true, -1},     {-1e30f, twoPi, true, -1},
      {1, 1e-30f, true, -1},        {2 * twoPi, twoPi, true, twoPi},
      {-2 * twoPi, twoPi, true, 0}, {5, 0, false, 5},
      {-5, 0, false, -5},           {5, -1, false, 5},
      {inf, twoPi, false, NAN},     {-inf, twoPi, false, NAN},
      {-1, inf, false, inf},        {3, inf, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " in " << c.period);
    const float r = Wrap(c.x, c.period);
    if (c.inRange) {
      EXPECT_GE(r, 0);
      EXPECT_LE(r, c.period);
    }
    // NaN is unequal even to itself, so it needs its own check. The -1 marker works only for rows
    // in range, where no true result is negative; out of range, -5 is a real expected value.
    if (std::isnan(c.exactly)) {
      EXPECT_TRUE(std::isnan(r));
    } else if (c.exactly >= 0 || !c.inRange) {
      EXPECT_EQ(r, c.exactly);
    }
  }
}
