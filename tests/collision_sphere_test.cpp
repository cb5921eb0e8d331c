// Spheres taken as spheres: the nearest point of a hull, and the one contact of a sphere with
// a sphere or a hull.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "collision_fixtures.h"
#include "narrow_phase.h"
#include "narrow_sphere.h"
#include "primitives.h"

using namespace collision_test;

namespace {

// The nearest point of a box (half extents h about the origin) to q: q clamped to it.
Vector clampToBox(const Vector& h, const Vector& q) {
  return Vector(std::clamp(q.x, -h.x, h.x), std::clamp(q.y, -h.y, h.y), std::clamp(q.z, -h.z, h.z));
}

TEST(NearestHullPoint, IsTheBoxPointNearestOutsideAndNoneInside) {
  const Vector half(1.5f, 0.5f, 0.5f, 0);
  CollisionComp box;
  buildHull(boxMesh(half.x, half.y, half.z), 1, box);
  const Vector outside[] = {
      {0.3f, 2, 0.1f},      // over a face
      {2.5f, 1.5f, 0},      // off an edge
      {2, -1, 1.2f},        // off a corner
      {-1.7f, 0.2f, -0.6f}  // just off an edge
  };
  for (const Vector& q : outside) {
    SCOPED_TRACE(testing::Message() << q);
    Vector nearest;
    ASSERT_TRUE(narrow::nearestHullPoint(box.hullPoints, q, nearest));
    expectNear(nearest, clampToBox(half, q), 1e-4f);
  }
  Vector unused;
  EXPECT_FALSE(narrow::nearestHullPoint(box.hullPoints, Vector(1, 0.2f, -0.3f), unused));
}

// A large tessellated slab, with points over a sphere's width resting on its top face: where
// rounding tilts the search off the face's normal, the search settles on the point straight
// below instead of wandering among the face's points.
TEST(NearestHullPoint, OverALargeTessellatedFaceIsStraightBelow) {
  const Vector half(50, 5, 50, 0);
  CollisionComp slab;
  buildHull(makeBox(5, 5, 5, 2 * half.x, 2 * half.y, 2 * half.z), 1, slab);
  ASSERT_GT(slab.hullPoints.size(), 8u);
  const Vector over[] = {{3.84224f, 5.55f, -2.75776f},
                         {-4.95557f, 5.55f, -2.75557f},
                         {-3.86373f, 5.55f, -1.66373f},
                         {0.1f, 5.3f, 0.2f},
                         {47.5f, 5.01f, -31.25f}};
  for (const Vector& q : over) {
    SCOPED_TRACE(testing::Message() << q);
    Vector nearest;
    ASSERT_TRUE(narrow::nearestHullPoint(slab.hullPoints, q, nearest));
    expectNear(nearest, clampToBox(half, q), 1e-4f);
  }
}

GameObject ball(const std::string& name, float r, const Vector& at) {
  GameObject obj = shapedObject(name, makeSphere(12, 12, r), at);
  shapeOf(obj).sphereRadius = r;
  return obj;
}

TEST(SphereContact, SpheresTouchAlongTheLineOfTheirCentres) {
  const GameObject a = ball("a", 0.5f, Vector(0, 1, 0));
  const GameObject b = ball("b", 0.7f, Vector(0.6f, 1.8f, 0));  // 1.0 apart, 0.2 deep
  NarrowPhase narrow;
  narrow.setTrueSpheres(true);
  std::vector<Contact> out;
  ASSERT_EQ(narrow.testPair(a, b, true, out), 1u);
  expectNear(out[0].normal, Vector(0.6f, 0.8f, 0));
  EXPECT_NEAR(out[0].depth, 0.2f, 1e-5f);
  expectNear(out[0].pointB, Vector(0.6f, 1.8f, 0) - 0.7f * Vector(0.6f, 0.8f, 0));
  expectNear(out[0].pointA, Vector(0, 1, 0) + 0.5f * Vector(0.6f, 0.8f, 0));
  out.clear();
  const GameObject far = ball("b", 0.7f, Vector(0.6f, 2.2f, 0));
  EXPECT_EQ(narrow.testPair(a, far, true, out), 0u);
}

// A sphere against a slab (top at y = 0.5, edge at x = 5), in both name orders: one contact
// from the slab's nearest point, the normal through the sphere's centre.
TEST(SphereContact, HullTouchesAtItsPointNearestTheCentre) {
  struct Case {
    const char* label;
    Vector centre;
    Vector nearest;  // on the slab
  };
  const Case cases[] = {
      {"over the top", {1.3f, 0.9f, -2}, {1.3f, 0.5f, -2}},
      {"beyond the edge", {5.3f, 0.7f, 0.4f}, {5, 0.5f, 0.4f}},
      {"beside the side face", {5.4f, 0, 1}, {5, 0, 1}},
      {"centre inside, near the top", {2, 0.45f, 0}, {2, 0.5f, 0}},
  };
  const GameObject slab = shapedObject("slab", boxMesh(5, 0.5f, 5), Vector());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const GameObject s = ball("s", 0.5f, c.centre);
    const float distance = Length(c.centre - c.nearest);
    const bool inside = c.centre.y < 0.5f && std::fabs(c.centre.x) < 5;
    const Vector outward = inside ? Vector(0, 1, 0) : (c.centre - c.nearest) * (1 / distance);
    const float depth = inside ? 0.5f + distance : 0.5f - distance;
    NarrowPhase narrow;
    narrow.setTrueSpheres(true);
    std::vector<Contact> out;
    ASSERT_EQ(narrow.testPair(slab, s, true, out), 1u);
    expectNear(out[0].normal, outward, 1e-4f);
    EXPECT_NEAR(out[0].depth, depth, 1e-4f);
    expectNear(out[0].pointA, c.nearest, 1e-4f);
    expectNear(out[0].pointB, c.centre - 0.5f * outward, 1e-4f);
    out.clear();
    ASSERT_EQ(narrow.testPair(s, slab, true, out), 1u);
    expectNear(out[0].normal, -outward, 1e-4f);
    EXPECT_NEAR(out[0].depth, depth, 1e-4f);
    expectNear(out[0].pointB, c.nearest, 1e-4f);
    expectNear(out[0].pointA, c.centre - 0.5f * outward, 1e-4f);
  }
}

// The switch: off, a sphere collides as its hull does (contacts to the bit of the same shape
// without its radius); on, through its centre.
TEST(SphereContact, WithoutTrueSpheresTheHullCollides) {
  const GameObject slab = shapedObject("slab", boxMesh(5, 0.5f, 5), Vector());
  GameObject s = ball("s", 0.5f, Vector(5.3f, 0.7f, 0.4f));
  NarrowPhase narrow;
  std::vector<Contact> off, hull, on;
  narrow.testPair(slab, s, true, off);
  narrow.setTrueSpheres(true);
  narrow.testPair(slab, s, true, on);
  shapeOf(s).sphereRadius = 0;
  narrow.testPair(slab, s, true, hull);
  ASSERT_FALSE(off.empty());
  ASSERT_EQ(off.size(), hull.size());
  for (size_t k = 0; k < off.size(); ++k) {
    EXPECT_EQ(off[k].pointA, hull[k].pointA);
    EXPECT_EQ(off[k].pointB, hull[k].pointB);
    EXPECT_EQ(off[k].normal, hull[k].normal);
  }
  ASSERT_EQ(on.size(), 1u);
  expectNear(on[0].normal, Normalized(Vector(0.3f, 0.2f, 0)), 1e-4f);
}

}  // namespace
