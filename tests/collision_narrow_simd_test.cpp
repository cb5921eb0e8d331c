// The pair test's vector loops against its plain C++ ones: projections (ends and earliest
// extreme points) and the near test must agree to the bit on every kind this machine runs,
// ties, zeros of both signs, infinities and NaN included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "narrow_axes.h"
#include "narrow_projection.h"
#include "narrow_simd.h"

using narrow::Simd;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::vector<Simd> kindsHere() {
  std::vector<Simd> kinds;
  for (Simd k : {Simd::kScalar, Simd::kSse2, Simd::kAvx2})
    if (narrow::simdAvailable(k)) kinds.push_back(k);
  return kinds;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Coordinates from a few values, so that equal projections (ties) are common, with now and
// then a NaN or an infinity.
float coordinate(std::mt19937& rng, bool rare) {
  static const float kValues[] = {-0.5f, -0.0f, 0.0f, 0.25f, 0.5f, 1.0f, -1.0f};
  std::uniform_int_distribution<int> pick(0, 99);
  const int k = pick(rng);
  if (rare && k == 0) return kNaN;
  if (rare && k <= 2) return k == 1 ? kInf : -kInf;
  if (k < 60) return kValues[k % 7];
  return std::uniform_real_distribution<float>(-1, 1)(rng);
}

std::vector<Vector> randomPoints(std::mt19937& rng, size_t n, bool rare) {
  std::vector<Vector> points;
  for (size_t i = 0; i < n; ++i)
    points.emplace_back(coordinate(rng, rare), coordinate(rng, rare), coordinate(rng, rare));
  return points;
}

}  // namespace

TEST(NarrowSimd, ProjectionsAgreeWithThePlainLoopsToTheBit) {
  std::mt19937 rng(5);
  int compared = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const bool rare = trial % 5 == 0;
    const auto pointsA = randomPoints(rng, 1 + trial % 37, rare);
    const auto pointsB = randomPoints(rng, 1 + (trial / 37) % 29, rare);
    const Vector axis(coordinate(rng, rare), coordinate(rng, rare), coordinate(rng, rare));
    narrow::PointColumns a, b;
    a.assign(pointsA);
    b.assign(pointsB);
    narrow::Projection wantA, wantB;
    narrow::projectBoth(a, b, axis, wantA, wantB, Simd::kScalar);
    float wantLo, wantHi;
    const bool wantClean = narrow::projectEnds(pointsA, axis, wantLo, wantHi, Simd::kScalar);
    if (wantClean) {
      float lo, hi;
      narrow::spanFromFirst(pointsA, axis, lo, hi);
      EXPECT_TRUE(lo == wantLo && hi == wantHi) << "trial " << trial;
      EXPECT_TRUE(lo == wantA.min && hi == wantA.max) << "trial " << trial;
    }
    for (Simd kind : kindsHere()) {
      SCOPED_TRACE(testing::Message() << "trial " << trial << " kind " << int(kind));
      narrow::Projection gotA, gotB;
      narrow::projectBoth(a, b, axis, gotA, gotB, kind);
      for (const auto& [got, want] : {std::pair{gotA, wantA}, std::pair{gotB, wantB}}) {
        EXPECT_TRUE(sameBits(got.min, want.min) && sameBits(got.max, want.max))
            << got.min << " " << got.max << " / " << want.min << " " << want.max;
        EXPECT_EQ(got.minIndex, want.minIndex);
        EXPECT_EQ(got.maxIndex, want.maxIndex);
      }
      float lo, hi;
      const bool clean = narrow::projectEnds(pointsA, axis, lo, hi, kind);
      EXPECT_EQ(clean, wantClean);
      // The ends may differ in the sign of a zero only.
      if (clean) {
        EXPECT_TRUE(lo == wantLo && hi == wantHi);
      }
      ++compared;
    }
  }
  EXPECT_GE(compared, 3000);
}

TEST(NarrowSimd, EqualProjectionsGiveTheEarliestPointNeverThePadding) {
  // Nine equal points pad to sixteen; a NaN first point takes no part.
  const std::vector<Vector> equal(9, Vector(0.5f, -0.0f, 1));
  std::vector<Vector> nanFirst = equal;
  nanFirst[0].x = kNaN;
  nanFirst[4].y = -2;
  narrow::PointColumns a, b;
  a.assign(equal);
  b.assign(nanFirst);
  EXPECT_EQ(a.padded(), 16u);
  for (Simd kind : kindsHere()) {
    narrow::Projection spanA, spanB;
    narrow::projectBoth(a, b, Vector(1, 1, 1), spanA, spanB, kind);
    EXPECT_EQ(spanA.min, 1.5f);
    EXPECT_EQ(spanA.minIndex, 0u);
    EXPECT_EQ(spanA.maxIndex, 0u);
    EXPECT_EQ(spanB.min, -0.5f);
    EXPECT_EQ(spanB.minIndex, 4u);
    EXPECT_EQ(spanB.max, 1.5f);
    EXPECT_EQ(spanB.maxIndex, 1u);
  }
}

TEST(NarrowSimd, NearTestAgreesWithThePlainLoop) {
  std::mt19937 rng(9);
  for (int trial = 0; trial < 400; ++trial) {
    narrow::NearList list;
    const auto items = randomPoints(rng, trial % 30, trial % 7 == 0);
    for (const Vector& v : items) list.add(v);
    for (float tolerance : {0.5f, 1e-8f}) {
      for (int q = 0; q < 10; ++q) {
        Vector probe =
            q % 2 == 0 && !items.empty() ? items[q % items.size()] : randomPoints(rng, 1, false)[0];
        if (q % 4 == 2) probe.y += tolerance / 2;
        const bool want = list.containsNear(probe, tolerance, Simd::kScalar);
        for (Simd kind : kindsHere())
          EXPECT_EQ(list.containsNear(probe, tolerance, kind), want)
              << "trial " << trial << " probe " << q << " kind " << int(kind);
      }
    }
  }
}
