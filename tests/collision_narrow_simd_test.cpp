// The pair test's vector loops against its plain C++ ones: projections (ends and earliest
// extreme points) and the near test must agree to the bit on every kind this machine runs,
// ties, zeros of both signs, infinities and NaN included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "narrow_axes.h"
#include "narrow_internal.h"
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

// The contact patches' lengths are taken without calling the maths library; every contact
// depends on them, so they must be its lengths to the bit.
TEST(NarrowSimd, PlaneLengthIsTheLibrarysHypot) {
  const float kMax = std::numeric_limits<float>::max();
  const float kTiny = std::numeric_limits<float>::denorm_min();
  const float edges[] = {0.0f,  -0.0f, kTiny, -kTiny, 1e-30f, 1.0f,  -1.0f, 0.1f,  3.0f,    4.0f,
                         1e19f, 1e20f, kMax,  -kMax,  kInf,   -kInf, kNaN,  1e-5f, 0.7071f, 2e-38f};
  for (float u : edges)
    for (float v : edges) {
      const float want = std::hypot(u, v), got = narrow::planeLength(u, v);
      EXPECT_TRUE(sameBits(want, got) || (std::isnan(want) && std::isnan(got)))
          << u << ", " << v << ": " << got << " instead of " << want;
    }
  // Any finite bit patterns, and the sizes patches have.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> size(-4, 4);
  for (int i = 0; i < 200000; ++i) {
    uint32_t bits[2] = {static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng())};
    float u, v;
    std::memcpy(&u, &bits[0], sizeof u);
    std::memcpy(&v, &bits[1], sizeof v);
    if (!std::isfinite(u) || !std::isfinite(v)) u = size(rng), v = size(rng);
    ASSERT_TRUE(sameBits(std::hypot(u, v), narrow::planeLength(u, v))) << u << ", " << v;
  }
}

// The pair test passes over an axis whose corner depth exceeds a depth found elsewhere, so
// the corner depth must never exceed the whole bodies' depth on that axis, and a positive one
// must mean the whole intervals overlap: for any subset of the points, NaN and infinities
// among them, on every kind.
TEST(NarrowSimd, CornerDepthsNeverExceedTheWholeBodiesDepth) {
  std::mt19937 rng(13);
  int bounded = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    const bool rare = trial % 4 == 0;
    const auto pointsA = randomPoints(rng, 1 + trial % 27, rare);
    const auto pointsB = randomPoints(rng, 1 + (trial / 27) % 19, rare);
    std::vector<Vector> someA, someB;
    for (size_t k = 0; k < pointsA.size(); k += 1 + trial % 3) someA.push_back(pointsA[k]);
    for (size_t k = 0; k < pointsB.size(); k += 1 + trial % 2) someB.push_back(pointsB[k]);
    std::vector<Vector> axes;
    for (int k = 0; k < 1 + trial % 19; ++k)
      axes.emplace_back(coordinate(rng, rare), coordinate(rng, rare), coordinate(rng, rare));
    narrow::PointColumns a, b;
    a.assign(pointsA);
    b.assign(pointsB);
    for (Simd kind : kindsHere()) {
      std::vector<float> depth;
      narrow::cornerDepths(axes, someA, someB, depth, kind);
      ASSERT_EQ(depth.size(), axes.size());
      for (size_t k = 0; k < axes.size(); ++k) {
        if (depth[k] == -kInf) continue;
        SCOPED_TRACE(testing::Message() << "trial " << trial << " axis " << k << " kind "
                                        << int(kind) << " corner depth " << depth[k]);
        ASSERT_FALSE(std::isnan(depth[k]));
        narrow::Projection spanA, spanB;
        narrow::projectBoth(a, b, axes[k], spanA, spanB, Simd::kScalar);
        EXPECT_LE(depth[k], spanA.max - spanB.min);
        EXPECT_LE(depth[k], spanB.max - spanA.min);
        if (depth[k] > 0) {
          EXPECT_TRUE(narrow::overlap(spanA, spanB));
          ++bounded;
        }
      }
    }
  }
  EXPECT_GT(bounded, 500);
}

namespace {

// A cube's eight corners of half size h, turned by q and moved by t.
std::vector<Vector> cubeCorners(float h, const Quaternion& q, const Vector& t) {
  std::vector<Vector> corners;
  for (int k = 0; k < 8; ++k) {
    const Vector c((k & 1) ? h : -h, (k & 2) ? h : -h, (k & 4) ? h : -h);
    corners.push_back(narrow::rotate(q, c) + t);
  }
  return corners;
}

Quaternion smallTurn(std::mt19937& rng, float size) {
  std::uniform_real_distribution<float> d(-size, size);
  return Normalized(Quaternion(1, Vector(d(rng), d(rng), d(rng))));
}

// Edge directions as a welded cube has them (both signs of each axis and of face diagonals),
// some turned by q.
std::vector<Vector> cubeEdges(const Quaternion& q) {
  const float s = std::sqrt(0.5f);
  std::vector<Vector> edges = {{1, 0, 0},  {-1, 0, 0},  {0, 1, 0},   {0, -1, 0}, {0, 0, 1},
                               {0, 0, -1}, {s, s, 0},   {-s, -s, 0}, {s, 0, s},  {-s, 0, -s},
                               {0, s, s},  {0, -s, -s}, {s, -s, 0},  {0, s, -s}};
  for (Vector& e : edges) e = narrow::rotate(q, e);
  return edges;
}

}  // namespace

// The pair test makes no edge axis where every edge product's corner depth is shown to exceed
// the least face depth, so a true answer must hold for every product the axis list could take,
// normalized as the list normalizes it: checked against cornerDepths itself, for bounds at and
// around the least such depth (where rounding decides), on stacked cubes turned a little and on
// scattered ones, on every kind. Products that fail the list's coordinate test (edges parallel
// to a coordinate axis, or parallel to each other) take no part.
TEST(NarrowSimd, EdgeDepthsShownAboveABoundAreAboveIt) {
  std::mt19937 rng(29);
  int shown = 0, refused = 0;
  for (int trial = 0; trial < 600; ++trial) {
    const Quaternion turnA = smallTurn(rng, trial % 3 == 0 ? 0.0f : 0.01f);
    const Quaternion turnB = smallTurn(rng, trial % 2 == 0 ? 0.02f : 1.0f);
    const float gap = std::uniform_real_distribution<float>(0.9f, 1.0f)(rng);
    const auto a = cubeCorners(0.5f, Quaternion(), Vector());
    const auto b = cubeCorners(0.5f, turnB, Vector(0.01f * (trial % 7), gap, 0.0f));
    const std::vector<Vector> l = cubeEdges(Quaternion());
    const std::vector<Vector> f = cubeEdges(turnA);
    std::vector<char> skip(l.size(), 0);
    for (size_t i = 0; i < l.size(); i += 3 + trial % 4) skip[i] = 1;
    std::vector<uint32_t> columns;
    for (uint32_t j = 0; j < f.size(); ++j)
      if (j % 5 != static_cast<uint32_t>(trial % 5)) columns.push_back(j);
    // The axes the list could take from these products, and their least corner depth.
    std::vector<Vector> axes;
    for (size_t i = 0; i < l.size(); ++i) {
      if (skip[i]) continue;
      for (const uint32_t j : columns) {
        const Vector c = Cross(l[i], f[j]);
        if (std::fabs(c.x) > 1e-8f && std::fabs(c.y) > 1e-8f && std::fabs(c.z) > 1e-8f)
          axes.push_back(Normalized(c));
      }
    }
    ASSERT_FALSE(axes.empty());
    std::vector<float> depth;
    narrow::cornerDepths(axes, a, b, depth, Simd::kScalar);
    const float least = *std::min_element(depth.begin(), depth.end());
    if (!(least > 0)) continue;
    const float bounds[] = {0.5f * least,
                            least * (1 - 1e-4f),
                            least * (1 - 1e-6f),
                            std::nextafter(least, 0.0f),
                            least,
                            std::nextafter(least, kInf),
                            2 * least};
    Vector half;
    ASSERT_TRUE(narrow::boxHalfOf(a, half));
    for (Simd kind : kindsHere()) {
      for (const float bound : bounds) {
        for (const bool asBox : {false, true}) {
          SCOPED_TRACE(testing::Message() << "trial " << trial << " kind " << int(kind) << " bound "
                                          << bound << " least " << least << " box " << asBox);
          if (!narrow::edgeCornerDepthsAbove({l, skip, f, columns}, {a, asBox ? &half : nullptr},
                                             {b}, bound, kind)) {
            ++refused;
            continue;
          }
          ++shown;
          for (size_t k = 0; k < axes.size(); ++k) ASSERT_GT(depth[k], bound) << "axis " << k;
        }
      }
    }
  }
  // The test is of use: far below the least depth it is shown, at it never.
  EXPECT_GT(shown, 500);
  EXPECT_GT(refused, 1000);
}

// Where some products are not shown above the bound, the pair test makes the edge axes only up
// to the last of them: every candidate after it (from the place the test starts at on) must be
// above the bound, and every kind must name the same place, the first row's earlier columns
// taking no part.
TEST(NarrowSimd, EveryEdgeProductAfterTheLastNotShownIsAboveTheBound) {
  std::mt19937 rng(31);
  int cut = 0, whole = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const auto a = cubeCorners(0.5f, Quaternion(), Vector());
    const auto b = cubeCorners(0.5f, smallTurn(rng, trial % 2 ? 0.05f : 1.0f),
                               Vector(0.05f * (trial % 5), 0.95f, 0.0f));
    const std::vector<Vector> l = cubeEdges(Quaternion());
    const std::vector<Vector> f = cubeEdges(smallTurn(rng, 0.3f));
    std::vector<char> skip(l.size(), 0);
    for (size_t i = trial % 3; i < l.size(); i += 4) skip[i] = 1;
    std::vector<uint32_t> columns;
    for (uint32_t j = 0; j < f.size(); ++j)
      if (j % 4 != static_cast<uint32_t>(trial % 4)) columns.push_back(j);
    struct Candidate {
      size_t row, column;
      float depth;
    };
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < l.size(); ++i) {
      if (skip[i]) continue;
      for (size_t k = 0; k < columns.size(); ++k) {
        const Vector c = Cross(l[i], f[columns[k]]);
        if (!(std::fabs(c.x) > 1e-8f && std::fabs(c.y) > 1e-8f && std::fabs(c.z) > 1e-8f)) continue;
        std::vector<float> depth;
        narrow::cornerDepths({Normalized(c)}, a, b, depth, Simd::kScalar);
        candidates.push_back({i, k, depth[0]});
      }
    }
    const size_t fromRow = trial % 7, fromColumn = (trial / 7) % 11;
    std::vector<float> depths;
    for (const Candidate& c : candidates) depths.push_back(c.depth);
    std::sort(depths.begin(), depths.end());
    // Below every depth (nothing to make), or at one of the lower ones.
    const float bound = trial % 4 == 0 ? 0.5f * depths[0] : depths[(trial % 4) * depths.size() / 8];
    if (!(bound > 0)) continue;
    const auto after = [](size_t row, size_t column, const narrow::EdgePlace& p) {
      return row > p.row || (row == p.row && column > p.column);
    };
    std::vector<narrow::EdgePlace> places;
    for (Simd kind : kindsHere()) {
      SCOPED_TRACE(testing::Message() << "trial " << trial << " kind " << int(kind));
      narrow::EdgePlace last;
      ASSERT_TRUE(narrow::lastEdgeNotAbove({l, skip, f, columns, fromRow, fromColumn}, {a}, {b},
                                           bound, last, kind));
      places.push_back(last);
      const narrow::EdgePlace from{fromRow, fromColumn, true};
      if (last.any) {
        EXPECT_FALSE(after(from.row, from.column, last)) << "before the first place taken";
        ++cut;
      } else {
        ++whole;
      }
      for (const Candidate& c : candidates) {
        const bool taken = c.row > fromRow || (c.row == fromRow && c.column >= fromColumn);
        if (taken && (!last.any || after(c.row, c.column, last))) {
          EXPECT_GT(c.depth, bound) << "row " << c.row << " column " << c.column;
        }
      }
    }
    for (const narrow::EdgePlace& p : places) {
      EXPECT_EQ(p.any, places[0].any);
      EXPECT_EQ(p.row, places[0].row);
      EXPECT_EQ(p.column, places[0].column);
    }
  }
  EXPECT_GT(cut, 100);
  EXPECT_GT(whole, 20);
}

// A product whose coordinates are not all numbers (an edge that is not), or corners that are
// not, cannot be shown anything about.
TEST(NarrowSimd, EdgeDepthsAreNotShownForNonFiniteInput) {
  const auto a = cubeCorners(0.5f, Quaternion(), Vector());
  const auto b = cubeCorners(0.5f, Quaternion(), Vector(0, 0.95f, 0));
  const std::vector<Vector> l = cubeEdges(Quaternion());
  const std::vector<char> skip(l.size(), 0);
  std::vector<uint32_t> columns;
  for (uint32_t j = 0; j < l.size(); ++j) columns.push_back(j);
  std::mt19937 rng(3);
  const std::vector<Vector> f = cubeEdges(smallTurn(rng, 0.01f));
  for (Simd kind : kindsHere()) {
    ASSERT_TRUE(narrow::edgeCornerDepthsAbove({l, skip, f, columns}, {a}, {b}, 0.01f, kind));
    std::vector<Vector> badEdges = f;
    badEdges[7].y = kInf;
    EXPECT_FALSE(
        narrow::edgeCornerDepthsAbove({l, skip, badEdges, columns}, {a}, {b}, 0.01f, kind));
    std::vector<Vector> badCorners = b;
    badCorners[2].x = kNaN;
    EXPECT_FALSE(
        narrow::edgeCornerDepthsAbove({l, skip, f, columns}, {a}, {badCorners}, 0.01f, kind));
    EXPECT_FALSE(narrow::edgeCornerDepthsAbove({l, skip, f, columns}, {a}, {b}, kNaN, kind));
    EXPECT_FALSE(narrow::edgeCornerDepthsAbove({l, skip, f, columns}, {a}, {b}, 0.0f, kind));
  }
}

// Projections are taken from a box's size only where its corners are that box to the bit.
TEST(NarrowSimd, BoxCornersAreKnownOnlyWhenExact) {
  const auto box = cubeCorners(0.5f, Quaternion(), Vector());
  Vector half;
  ASSERT_TRUE(narrow::boxHalfOf(box, half));
  EXPECT_EQ(half, Vector(0.5f, 0.5f, 0.5f));
  auto flat = box;
  for (Vector& c : flat) c.y = c.y > 0 ? 0.25f : -0.25f;
  ASSERT_TRUE(narrow::boxHalfOf(flat, half));
  EXPECT_EQ(half, Vector(0.5f, 0.25f, 0.5f));

  struct Case {
    const char* what;
    std::vector<Vector> corners;
  };
  auto moved = box;
  moved[3].x = std::nextafter(moved[3].x, kInf);
  auto twice = box;
  twice[5] = twice[4];
  auto shifted = box;
  for (Vector& c : shifted) c.x += 0.25f;
  auto nan = box;
  nan[0].z = kNaN;
  std::vector<Vector> zero(8, Vector());
  for (int k = 0; k < 8; ++k) zero[k] = Vector(k & 1 ? 0.5f : -0.5f, 0, k & 4 ? 0.5f : -0.5f);
  const Case cases[] = {
      {"a corner off by one step", moved},
      {"a corner twice, one missing", twice},
      {"off centre", shifted},
      {"a NaN", nan},
      {"no height", zero},
      {"seven corners", std::vector<Vector>(box.begin(), box.end() - 1)},
      {"turned",
       cubeCorners(0.5f, Quaternion(std::cos(0.15f), Vector(0, std::sin(0.15f), 0)), Vector())}};
  for (const Case& c : cases) EXPECT_FALSE(narrow::boxHalfOf(c.corners, half)) << c.what;
}
