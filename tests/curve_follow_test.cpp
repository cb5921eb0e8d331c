// Curve followers: evaluation, orientation, the speed profile, wrapping and arc-length pacing.
#include "curve_follow.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const std::vector<Vector> kStraight = {Vector(0, 0, 0), Vector(0, 0, 1), Vector(0, 0, 2),
                                       Vector(0, 0, 3)};

// Two disconnected, strongly uneven segments: the parameter runs fast where the control
// points are far apart and slowly where they bunch up.
const std::vector<Vector> kWinding = {
    Vector(0, 0, 0),  Vector(0.1f, 0, 0), Vector(0.2f, 0, 0.1f), Vector(6, 0, 4),
    Vector(10, 0, 0), Vector(14, 0, 8),   Vector(14.1f, 0, 8),   Vector(2, 0, 9)};

void expectNear(const Vector& a, const Vector& b, float tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(CurveFollow, StraightSegmentFacesAlongTravel) {
  CurveFollowComp follower(kStraight, SpeedProfile{0.2f, 0.8f, 1});
  EXPECT_EQ(follower.componentName, "CurveFollowComp");
  expectNear(follower.curvePoint(0.5f), Vector(0, 0, 1.5f), 1e-6f);
  EXPECT_NEAR(follower.loopLength, 3, 1e-4);
  follower.advance(1.5f);
  follower.updateTransform();
  expectNear(follower.transform.t, Vector(0, 0, 1.5f), 1e-3f);
  // The model's +z points along the direction of travel, +y stays up.
  expectNear(Rotate(follower.transform.q, Vector(0, 0, 1)), Vector(0, 0, 1), 1e-5f);
  expectNear(Rotate(follower.transform.q, Vector(0, 1, 0)), Vector(0, 1, 0), 1e-5f);
}

TEST(CurveFollow, TurnedSegmentFacesItsDirection) {
  CurveFollowComp follower({Vector(0, 0, 0), Vector(1, 0, 0), Vector(2, 0, 0), Vector(3, 0, 0)},
                           SpeedProfile{0.2f, 0.8f, 1});
  expectNear(Rotate(follower.transform.q, Vector(0, 0, 1)), Vector(1, 0, 0), 1e-5f);
}

TEST(CurveFollow, CurvePointClampsToTheSegments) {
  std::vector<Vector> three;
  for (int s = 0; s < 3; ++s)
    for (int k = 0; k < 4; ++k) three.push_back(Vector(float(s * 10 + k), 0, 0));
  CurveFollowComp follower(three, SpeedProfile{0.2f, 0.8f, 1});
  expectNear(follower.curvePoint(1), Vector(23, 0, 0), 1e-5f);  // end of the last segment
  expectNear(follower.curvePoint(0), Vector(0, 0, 0), 1e-5f);
  expectNear(follower.curvePoint(-0.5f), Vector(0, 0, 0), 1e-5f);  // not before the first
  expectNear(CurveFollowComp().curvePoint(0.3f), Vector(), 0);     // no segment at all
}

TEST(CurveFollow, SpeedProfile) {
  CurveFollowComp follower(kStraight, SpeedProfile{0.2f, 0.8f, 1});
  const struct {
    float p, speed;
  } cases[] = {{0.1f, 0.5f}, {0.5f, 1}, {0.9f, 0.5f}, {0, 0}, {1, 0}, {-0.1f, 0}, {1.2f, 0}};
  for (const auto& c : cases) EXPECT_NEAR(follower.speedAt(c.p), c.speed, 1e-6) << "at " << c.p;

  // Ramps of no width: their single point has speed 0, never 0 / 0.
  follower.speedProfile = SpeedProfile{0, 1, 2};
  EXPECT_EQ(follower.speedAt(0), 0);
  EXPECT_EQ(follower.speedAt(1), 0);
  EXPECT_EQ(follower.speedAt(0.5f), 2);
}

TEST(CurveFollow, AdvanceWrapsPastTheLoop) {
  CurveFollowComp follower(kStraight, SpeedProfile{0.2f, 0.8f, 1});
  const float loop = follower.loopLength;
  follower.advance(loop + 0.5f);
  EXPECT_NEAR(follower.travelled, 0.5f, 1e-4);
  EXPECT_NEAR(follower.curvePosition / follower.curveLength, 0.5f / loop, 1e-4);
  follower.advance(-1);
  EXPECT_NEAR(follower.travelled, loop - 0.5f, 1e-4);
  follower.advance(NAN);
  EXPECT_EQ(follower.travelled, 0);

  CurveFollowComp still;
  still.advance(2);
  EXPECT_EQ(still.travelled, 0);  // no loop: stands
}

TEST(CurveFollow, NearTheEndTheDirectionComesFromBehind) {
  // A segment that bends at its very end: sampling ahead of u would look past the end.
  CurveFollowComp follower(kStraight, SpeedProfile{0.2f, 0.8f, 1});
  const Quaternion facingZ = follower.transform.q;
  for (float u : {0.999f, 1.0f, 1.5f}) {
    follower.curvePosition = u * follower.curveLength;
    follower.transform = QuatVec();
    follower.updateTransform();
    // u above 1 is taken as 0.9985; from 0.998 on p0 lies 0.001 before.
    const float used = u > 1 ? 0.9985f : u;
    expectNear(follower.transform.t, follower.curvePoint(used - 0.001f), 1e-5f);
    EXPECT_NEAR(std::fabs(Dot(follower.transform.q, facingZ)), 1, 1e-5) << "at " << u;
  }
}

TEST(CurveFollow, DegenerateCurvesKeepTheirFacing) {
  // All points equal: no length, so nothing moves; straight up: no side vector.
  CurveFollowComp point({Vector(), Vector(), Vector(), Vector()}, SpeedProfile{0.2f, 0.8f, 1});
  EXPECT_EQ(point.loopLength, 0);
  EXPECT_TRUE(point.arcTable.empty());

  CurveFollowComp up({Vector(0, 0, 0), Vector(0, 1, 0), Vector(0, 2, 0), Vector(0, 3, 0)},
                     SpeedProfile{0.2f, 0.8f, 1});
  up.advance(1);
  up.updateTransform();
  EXPECT_TRUE(std::isfinite(up.transform.q.s));
  EXPECT_NEAR(up.transform.t.y, 1, 1e-3);
}

TEST(CurveFollow, ArcTableMovesTheFollowerAtTheRequestedSpeed) {
  CurveFollowComp follower(kWinding, SpeedProfile{0.2f, 0.8f, 1});
  ASSERT_GT(follower.loopLength, 0);
  ASSERT_FALSE(follower.arcTable.empty());
  for (size_t i = 1; i < follower.arcTable.size(); ++i)
    ASSERT_GE(follower.arcTable[i].fracStart, follower.arcTable[i - 1].fracStart);

  // Walk the whole loop in small steps, skipping the jump between the two segments; every
  // step must cover the requested distance within 1 %.
  const float step = 0.02f;
  Vector previous = follower.curvePoint(follower.curvePosition / follower.curveLength);
  float worst = 0;
  int steps = 0;
  const float segmentBreak = 0.5f;
  float previousU = 0;
  while (follower.travelled + step < follower.loopLength) {
    follower.advance(step);
    const float u = follower.curvePosition / follower.curveLength;
    const Vector here = follower.curvePoint(u);
    if (!(previousU < segmentBreak && u >= segmentBreak)) {
      worst = std::max(worst, std::fabs(Length(here - previous) - step) / step);
      ++steps;
    }
    previous = here;
    previousU = u;
  }
  EXPECT_GT(steps, 100);
  EXPECT_LT(worst, 0.01f);
}

TEST(CurveFollow, ClonesCarryTheTable) {
  CurveFollowComp follower(kWinding, SpeedProfile{0.2f, 0.8f, 1});
  follower.advance(3);
  const std::unique_ptr<Component> copy = follower.Clone();
  auto* clone = dynamic_cast<CurveFollowComp*>(copy.get());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->arcTable.size(), follower.arcTable.size());
  EXPECT_EQ(clone->travelled, follower.travelled);
  clone->advance(1);
  EXPECT_NE(clone->travelled, follower.travelled);
}

}  // namespace
