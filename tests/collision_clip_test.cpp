// Several contacts per pair lie only where both bodies are: poses across a slab's edge, edges
// crossing edges and a sphere beyond the edge, each contact checked against both bodies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "collision_fixtures.h"
#include "narrow_clip.h"
#include "narrow_internal.h"
#include "narrow_phase.h"
#include "primitives.h"

using namespace collision_test;

namespace {

const Vector kSlabHalf(5, 0.5f, 5, 0);  // top at y = 0.5, edge at x = 5

Quaternion about(const Vector& axis, float angle) {
  return Quaternion(std::cos(angle / 2), Normalized(axis) * std::sin(angle / 2));
}

// Inside a box (or a sphere when half.y is 0: radius half.x) of the given pose, up to eps.
bool inside(const Vector& half, const QuatVec& pose, const Vector& p, float eps) {
  const Vector local = Rotate(Conjugate(pose.q), p - pose.t);
  if (half.y == 0) return Length(local) <= half.x + eps;
  return std::fabs(local.x) <= half.x + eps && std::fabs(local.y) <= half.y + eps &&
         std::fabs(local.z) <= half.z + eps;
}

struct PoseCase {
  const char* label;
  Vector half;  // the moving body: box half extents, or (radius, 0, 0) for a sphere
  Vector position;
  Quaternion orientation;
  float reachX;  // the contacts reach this far along x (the slab's edge); NaN: not checked
  size_t fewest;
  // How far a point may lie off the body: a sphere's hull is flat between its points.
  float slack = 2e-3f;
};

class ContactsWhereBothAre : public ::testing::TestWithParam<PoseCase> {};

TEST_P(ContactsWhereBothAre, EveryPointLiesInBothBodies) {
  const PoseCase& c = GetParam();
  GameObject slab = shapedObject("A", boxMesh(kSlabHalf.x, kSlabHalf.y, kSlabHalf.z), Vector());
  const Mesh mesh =
      c.half.y == 0 ? makeSphere(12, 12, c.half.x) : boxMesh(c.half.x, c.half.y, c.half.z);
  GameObject body = shapedObject("B", mesh, c.position, c.orientation);
  const QuatVec slabPose(slab.orientation, slab.position);
  const QuatVec bodyPose(body.orientation, body.position);
  for (const bool reduced : {false, true})
    for (const bool slabFirst : {true, false}) {
      SCOPED_TRACE(slabFirst ? "slab as A" : "body as A");
      SCOPED_TRACE(reduced ? "reduced hulls" : "welded hulls");
      NarrowPhase narrow;
      narrow.setReducedHulls(reduced);
      std::vector<Contact> out;
      if (slabFirst)
        narrow.testPair(slab, body, true, out);
      else
        narrow.testPair(body, slab, true, out);
      ASSERT_GE(out.size(), c.fewest);
      float reach = -INFINITY;
      for (const Contact& k : out) {
        EXPECT_GE(k.depth, 0);
        expectNear(k.pointA, k.pointB + k.depth * k.normal, 1e-4f);
        for (const Vector& p : {k.pointA, k.pointB}) {
          EXPECT_TRUE(inside(kSlabHalf, slabPose, p, c.slack)) << p << " is not on the slab";
          EXPECT_TRUE(inside(c.half, bodyPose, p, c.slack)) << p << " is not on the body";
        }
        reach = std::max({reach, k.pointA.x, k.pointB.x});
      }
      if (!std::isnan(c.reachX)) {
        EXPECT_NEAR(reach, c.reachX, 2e-3f) << "the contacts stop short of where the bodies meet";
      }
    }
}

const Vector kCube(0.5f, 0.5f, 0.5f, 0), kLong(1.5f, 0.5f, 0.5f, 0);

INSTANTIATE_TEST_SUITE_P(
    Poses, ContactsWhereBothAre,
    ::testing::Values(
        // Level, 0.02 deep: the face's part over the slab, up to its edge.
        PoseCase{"cube_overhanging_by_0_1", kCube, {4.6f, 0.98f, 0}, Quaternion(), 5, 4},
        PoseCase{"cube_centre_past_the_edge", kCube, {5.3f, 0.98f, 0}, Quaternion(), 5, 4},
        PoseCase{"turned_cube_across_the_edge",
                 kCube,
                 {4.9f, 0.98f, 0.3f},
                 about({0, 1, 0}, 0.5f),
                 5,
                 3},
        // Tipping over the edge about z: only the line along the edge touches.
        // (its lower face crosses the edge 0.01 below the top; its far end hangs in the air).
        PoseCase{"long_box_tipping", kLong, {5.6f, 0.8278f, 0}, about({0, 0, -1}, 0.3f), 5, 2},
        // Tilted a little along its length, so that its lowest edge lies on the slab.
        PoseCase{
            "long_box_slightly_tilted", kLong, {5.5f, 0.985f, 0}, about({0, 0, 1}, 0.01f), 5, 2},
        // A sphere (its hull) whose centre is 0.45 beyond the edge, over the edge's line.
        PoseCase{"sphere_past_the_edge",
                 {0.5f, 0, 0, 0},
                 {5.45f, 0.6f, 0},
                 Quaternion(),
                 NAN,
                 1,
                 0.02f}),
    [](const auto& info) { return std::string(info.param.label); });

// Two cubes standing on edge, the upper one's lower edge across the lower one's upper edge:
// one contact, at the edges' closest points. (The pair is turned as a whole and the edges
// cross at 1.17 rad, so that their cross product is among the axes tested.)
TEST(ContactsWhereBothAre, CrossingEdgesTouchAtTheirClosestPoints) {
  const float ridge = 0.5f * std::sqrt(2.0f);  // height of a turned unit cube's top edge
  const float across = 0.4f;                   // the upper edge's turn from x about y
  const Quaternion whole = about({1, 2, 3}, 0.4f);
  const auto place = [&](const Vector& p) { return Rotate(whole, p); };
  GameObject lower =
      shapedObject("A", cubeMesh(0.5f), Vector(), whole * about({0, 0, 1}, 0.7853982f));
  GameObject upper = shapedObject("B", cubeMesh(0.5f), place({0.1f, 2 * ridge - 0.02f, -0.2f}),
                                  whole * about({0, 1, 0}, across) * about({1, 0, 0}, 0.7853982f));
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced hulls" : "welded hulls");
    NarrowPhase narrow;
    narrow.setReducedHulls(reduced);
    std::vector<Contact> out;
    ASSERT_EQ(narrow.testPair(lower, upper, true, out), 1u);
    const Contact& c = out[0];
    expectNear(c.normal, place({0, 1, 0}), 1e-4f);
    EXPECT_NEAR(c.depth, 0.02f, 1e-4f);
    // The lower edge runs along z at x = 0; the upper one meets x = 0 at this z.
    const float z = -0.2f + 0.1f * std::tan(across);
    expectNear(c.pointA, place({0, ridge, z}), 1e-4f);
    expectNear(c.pointB, place({0, ridge - 0.02f, z}), 1e-4f);
  }
}

// The patches themselves: outlines, heights and overlaps in the plane.
TEST(ContactPatch, OutlineDropsInnerAndInLinePointsAndInterpolatesHeights) {
  narrow::Patch patch;
  // A square tilted along u (height = u), with its centre and edge midpoints.
  std::vector<narrow::PlanePoint> points;
  for (float u : {-1.0f, 0.0f, 1.0f})
    for (float v : {-1.0f, 0.0f, 1.0f}) points.push_back({u, v, u});
  patch.build(points, 1e-4f, true);
  EXPECT_EQ(patch.corners().size(), 4u);
  EXPECT_NEAR(patch.heightAt(0.25f, -0.5f), 0.25f, 1e-6f);
  EXPECT_NEAR(patch.heightAt(3, 0), 1, 1e-6f) << "outside: the nearest edge's height";
  // Points along one line make a segment; points within the tolerance make one point.
  patch.build({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0.5f, 0.5f + 1e-6f, 0.5f}}, 1e-4f, true);
  EXPECT_EQ(patch.corners().size(), 2u);
  EXPECT_NEAR(patch.heightAt(1.5f, 1.5f), 1.5f, 1e-5f);
  patch.build({{0, 0, 3}, {1e-5f, 0, 2}}, 1e-4f, true);
  ASSERT_EQ(patch.corners().size(), 1u);
  EXPECT_EQ(patch.corners()[0].h, 2) << "the lower of two points at one place";
}

TEST(ContactPatch, OverlapOfEveryKindOfPatch) {
  const auto patchOf = [](std::vector<narrow::PlanePoint> points) {
    narrow::Patch p;
    p.build(points, 1e-4f, false);
    return p;
  };
  const narrow::Patch square = patchOf({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}});
  struct Case {
    const char* label;
    narrow::Patch other;
    std::vector<std::pair<float, float>> want;  // in any order
  };
  const std::vector<Case> cases = {
      {"square shifted",
       patchOf({{1, 1, 0}, {3, 1, 0}, {3, 3, 0}, {1, 3, 0}}),
       {{1, 1}, {2, 1}, {2, 2}, {1, 2}}},
      {"segment across", patchOf({{-1, 1, 0}, {3, 1, 0}}), {{0, 1}, {2, 1}}},
      {"point inside", patchOf({{0.5f, 1.5f, 0}}), {{0.5f, 1.5f}}},
      {"crossing segments", patchOf({{1, -1, 0}, {1, 3, 0}}), {{1, 0}, {1, 2}}},
      {"apart: the polygon's place nearest", patchOf({{3, 1, 0}, {4, 1, 0}}), {{2, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<narrow::PlanePoint> out, scratch;
    narrow::patchOverlap(square, c.other, 1e-4f, out, scratch);
    for (const auto& [u, v] : c.want) {
      bool found = false;
      for (const auto& p : out) found = found || (std::fabs(p.u - u) + std::fabs(p.v - v) < 1e-3f);
      EXPECT_TRUE(found) << "(" << u << ", " << v << ") missing";
    }
    for (const auto& p : out) {
      bool wanted = false;
      for (const auto& [u, v] : c.want)
        wanted = wanted || (std::fabs(p.u - u) + std::fabs(p.v - v) < 1e-3f);
      EXPECT_TRUE(wanted) << "(" << p.u << ", " << p.v << ") is not a corner of the overlap";
    }
  }
  // Two segments crossing: their crossing point.
  std::vector<narrow::PlanePoint> out, scratch;
  narrow::patchOverlap(patchOf({{0, 0, 0}, {2, 2, 0}}), patchOf({{0, 2, 0}, {2, 0, 0}}), 1e-4f, out,
                       scratch);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NEAR(out[0].u, 1, 1e-5f);
  EXPECT_NEAR(out[0].v, 1, 1e-5f);
}

}  // namespace

// The outline's turn test skips the length where either bound on it decides: its answer must be
// that of the turn against tolerance times the rounded length, for collinear and nearly
// collinear points (where the outline drops corners), tiny and huge differences, zeros of both
// signs, infinities and NaN, and tolerances of either sign.
TEST(PatchOutline, TurnTestAgreesWithTheLengthItSkips) {
  std::mt19937 rng(17);
  const float special[] = {0.0f,
                           -0.0f,
                           0.5f,
                           -0.5f,
                           1e-30f,
                           1e30f,
                           3e38f,
                           std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
  const float tolerances[] = {0.0f,
                              -0.0f,
                              1e-5f,
                              1e-4f,
                              0.5f,
                              -1e-5f,
                              1e30f,
                              std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN()};
  std::uniform_real_distribution<float> unit(-1, 1);
  std::uniform_int_distribution<int> pick(0, 99);
  const auto value = [&]() -> float {
    const int k = pick(rng);
    if (k < 10) return special[k % 9];
    if (k < 60) return 0.25f * static_cast<float>(k % 9 - 4);  // grid places: collinear runs
    if (k < 80) return 0.25f * static_cast<float>(k % 9 - 4) + 1e-7f * unit(rng);
    return unit(rng);
  };
  int decided = 0;
  for (int trial = 0; trial < 200000; ++trial) {
    const narrow::PlanePoint o{value(), value(), 0}, a{value(), value(), 0}, p{value(), value(), 0};
    const float tolerance = tolerances[trial % 9];
    const float turn = (a.u - o.u) * (p.v - o.v) - (a.v - o.v) * (p.u - o.u);
    const bool want = turn > tolerance * narrow::planeLength(o.u - p.u, o.v - p.v);
    ASSERT_EQ(narrow::turnsPast(o, a, p, tolerance), want)
        << "o " << o.u << " " << o.v << " a " << a.u << " " << a.v << " p " << p.u << " " << p.v
        << " tolerance " << tolerance;
    decided += want;
  }
  EXPECT_GT(decided, 20000);
}
