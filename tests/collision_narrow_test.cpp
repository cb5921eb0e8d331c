// Separating-axis pair test: contact normal, depth and points, the axis cache, several
// contacts per pair, the reference object, and shapes that never touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "collision_fixtures.h"
#include "narrow_phase.h"

using namespace collision_test;

namespace {

struct Pair {
  GameObject a, b;
};

Pair stackedCubes(float gap, const Quaternion& turnB = Quaternion()) {
  return {shapedObject("A", cubeMesh(0.5f), Vector(0, 0, 0)),
          shapedObject("B", cubeMesh(0.5f), Vector(0, gap, 0), turnB)};
}

}  // namespace

TEST(NarrowPhase, OverlappingStackGivesOneContactAlongY) {
  // Equal x and z intervals overlap and must not end the test: y finds the contact.
  Pair pair = stackedCubes(0.9f);
  NarrowPhase narrow;
  std::vector<Contact> out;
  ASSERT_EQ(narrow.testPair(pair.a, pair.b, false, out), 1u);
  const Contact& c = out[0];
  EXPECT_EQ(c.nameA, "A");
  EXPECT_EQ(c.nameB, "B");
  expectNear(c.normal, Vector(0, 1, 0));
  EXPECT_NEAR(c.depth, 0.1f, 1e-5f);
  EXPECT_NEAR(c.pointB.y, 0.4f, 1e-5f);  // B's lower face
  EXPECT_LE(std::fabs(c.pointB.x), 0.5f);
  EXPECT_LE(std::fabs(c.pointB.z), 0.5f);
  expectNear(c.pointA, c.pointB + 0.1f * Vector(0, 1, 0));  // on A's upper face
  EXPECT_FALSE(narrow.cachedAxis("A", "B").has_value());
}

TEST(NarrowPhase, NormalPointsFromAToBWhicheverIsOnTop) {
  Pair pair = stackedCubes(-0.8f);
  NarrowPhase narrow;
  std::vector<Contact> out;
  ASSERT_EQ(narrow.testPair(pair.a, pair.b, false, out), 1u);
  expectNear(out[0].normal, Vector(0, -1, 0));
  EXPECT_NEAR(out[0].depth, 0.2f, 1e-5f);
  expectNear(out[0].pointA, out[0].pointB + out[0].depth * out[0].normal);
}

TEST(NarrowPhase, SeparatingAxisIsCachedAndTriedFirst) {
  Pair pair = stackedCubes(1.1f);
  NarrowPhase narrow;
  std::vector<Contact> out;
  EXPECT_EQ(narrow.testPair(pair.a, pair.b, false, out), 0u);
  EXPECT_TRUE(out.empty());
  const auto axis = narrow.cachedAxis("B", "A");
  ASSERT_TRUE(axis.has_value());
  EXPECT_EQ(narrow.cachedAxis("A", "B"), axis);
  // The y normals come after the x ones, so the first test had to get past them.
  EXPECT_GT(narrow.lastAxesTested(), 1u);
  EXPECT_EQ(narrow.lastAxesTested(), *axis + 1);

  EXPECT_EQ(narrow.testPair(pair.a, pair.b, false, out), 0u);
  EXPECT_EQ(narrow.lastAxesTested(), 1u);

  // Touching again keeps the entry: the pair starts from it once more next time.
  pair.b.position.y = 0.95f;
  EXPECT_EQ(narrow.testPair(pair.a, pair.b, false, out), 1u);
  EXPECT_EQ(narrow.cachedAxis("A", "B"), axis);
}

TEST(NarrowPhase, CachedAxisChangesNothingButTheOrder) {
  // Each pose is tested by a fresh phase and by one primed with an axis for the pair.
  const float gaps[] = {0.9f, 0.99f, 1.01f, -0.95f, 0.3f};
  for (const float gap : gaps) {
    for (const float turn : {0.0f, 0.4f}) {
      Pair pair = stackedCubes(gap, aboutY(turn));
      pair.b.position.x = 0.2f;
      Pair far = stackedCubes(5);
      NarrowPhase fresh, primed;
      std::vector<Contact> a, b, scratch;
      primed.testPair(far.a, far.b, false, scratch);
      fresh.testPair(pair.a, pair.b, false, a);
      primed.testPair(pair.a, pair.b, false, b);
      ASSERT_EQ(a.size(), b.size()) << gap;
      if (a.empty()) continue;
      EXPECT_NEAR(a[0].depth, b[0].depth, 1e-6f);
      expectNear(a[0].normal, b[0].normal);
    }
  }
}

TEST(NarrowPhase, TurnedCubeOnTopStillPushesAlongY) {
  // B turned 45 degrees about y: the x and z face normals of B are diagonal in A's frame.
  Pair pair = stackedCubes(0.95f, aboutY(0.785398f));
  NarrowPhase narrow;
  std::vector<Contact> out;
  ASSERT_EQ(narrow.testPair(pair.a, pair.b, false, out), 1u);
  expectNear(out[0].normal, Vector(0, 1, 0));
  EXPECT_NEAR(out[0].depth, 0.05f, 1e-5f);
  EXPECT_NEAR(out[0].pointB.y, 0.45f, 1e-5f);
  // The corner of a turned cube reaches 0.707 from the axis.
  EXPECT_NEAR(std::hypot(out[0].pointB.x, out[0].pointB.z), 0.70711f, 1e-4f);
}

TEST(NarrowPhase, SideContactFindsTheShallowAxis) {
  // B overlaps A by 0.2 along x and by 0.6 along y: x is the shallower.
  Pair pair = stackedCubes(0.4f);
  pair.b.position.x = 0.8f;
  NarrowPhase narrow;
  std::vector<Contact> out;
  ASSERT_EQ(narrow.testPair(pair.a, pair.b, false, out), 1u);
  expectNear(out[0].normal, Vector(1, 0, 0));
  EXPECT_NEAR(out[0].depth, 0.2f, 1e-5f);
}

TEST(NarrowPhase, ReferenceObjectIsTheOneWithStrictlyMorePoints) {
  // An extra vertex at the centre of a face is far enough from every corner to stay.
  Mesh nine = cubeMesh(0.5f);
  nine.verts.emplace_back(0.0f, 0.5f, 0.0f);
  struct Case {
    bool extraOnA, extraOnB;
    bool referenceIsA;
  };
  const Case cases[] = {{false, false, false}, {true, false, true}, {false, true, false}};
  for (const Case& c : cases) {
    GameObject a = shapedObject("A", c.extraOnA ? nine : cubeMesh(0.5f), Vector(), aboutY(0.3f));
    GameObject b =
        shapedObject("B", c.extraOnB ? nine : cubeMesh(0.5f), Vector(0.1f, 0.9f, 0), aboutY(-0.2f));
    NarrowPhase narrow;
    std::vector<Contact> out;
    ASSERT_EQ(narrow.testPair(a, b, false, out), 1u);
    EXPECT_EQ(narrow.lastReferenceIsA(), c.referenceIsA);
    // The world result does not depend on which frame the test ran in.
    expectNear(out[0].normal, Vector(0, 1, 0), 1e-4f);
    EXPECT_NEAR(out[0].depth, 0.1f, 1e-4f);
  }
}

TEST(NarrowPhase, FlatCubeOnLargerBoxGivesOneContactPerLowerCorner) {
  // Thick enough that its upper corners survive the weld (0.4 of its radius).
  GameObject slab = shapedObject("A", boxMesh(1.5f, 0.5f, 1.5f), Vector(0, 0, 0));
  GameObject cube = shapedObject("B", cubeMesh(0.5f), Vector(0.3f, 0.97f, -0.2f));
  NarrowPhase narrow;
  std::vector<Contact> out;
  ASSERT_EQ(narrow.testPair(slab, cube, true, out), 4u);
  std::vector<std::pair<float, float>> corners;
  for (const Contact& c : out) {
    EXPECT_EQ(c.nameA, "A");
    EXPECT_EQ(c.nameB, "B");
    expectNear(c.normal, Vector(0, 1, 0));
    EXPECT_NEAR(c.depth, 0.03f, 1e-5f);
    EXPECT_NEAR(c.pointB.y, 0.47f, 1e-5f);
    expectNear(c.pointA, c.pointB + c.depth * c.normal);
    corners.emplace_back(std::round((c.pointB.x - 0.3f) * 2), std::round((c.pointB.z + 0.2f) * 2));
  }
  std::sort(corners.begin(), corners.end());
  const std::vector<std::pair<float, float>> want = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  EXPECT_EQ(corners, want);
}

TEST(NarrowPhase, SeveralContactsKeepOnlyPointsNearTheDeepestDeepestFirst) {
  // Tilting the cube about z lowers its -x lower edge by about the angle against the +x one.
  // The band is 5 % of the cube's radius, 0.0433: a tilt of 0.035 keeps all four lower
  // corners, a tilt of 0.1 only the two of the deeper edge.
  struct Case {
    float angle;
    size_t contacts;
  };
  const Case cases[] = {{0.035f, 4}, {0.1f, 2}};
  GameObject slab = shapedObject("A", boxMesh(1.5f, 0.5f, 1.5f), Vector());
  for (const Case& c : cases) {
    const Quaternion tilt(std::cos(c.angle / 2), Vector(0, 0, std::sin(c.angle / 2)));
    GameObject cube = shapedObject("B", cubeMesh(0.5f), Vector(0, 0.98f, 0), tilt);
    NarrowPhase narrow;
    std::vector<Contact> out;
    ASSERT_EQ(narrow.testPair(slab, cube, true, out), c.contacts) << c.angle;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_NEAR(out[i].depth, 0.5f - out[i].pointB.y, 1e-5f);
      if (i > 0) {
        EXPECT_GE(out[i - 1].depth, out[i].depth);
      }
    }
    if (c.contacts == 2) {
      for (const Contact& k : out) EXPECT_LT(k.pointB.x, 0);
    }
  }
}

TEST(NarrowPhase, ShapesWithoutHullPointsNeverTouch) {
  Pair pair = stackedCubes(0.5f);
  shapeOf(pair.b).hullPoints.clear();
  NarrowPhase narrow;
  std::vector<Contact> out;
  EXPECT_EQ(narrow.testPair(pair.a, pair.b, false, out), 0u);
  EXPECT_EQ(narrow.testPair(pair.b, pair.a, true, out), 0u);
  EXPECT_TRUE(out.empty());

  GameObject plain;
  plain.name = "plain";
  EXPECT_EQ(narrow.testPair(pair.a, plain, false, out), 0u);
}

TEST(NarrowPhase, PointsWithoutAnyAxisGiveNoContact) {
  // A shape with points but neither normals nor edges has nothing to test against.
  Pair pair = stackedCubes(0.5f);
  for (GameObject* obj : {&pair.a, &pair.b}) {
    shapeOf(*obj).faceNormals.items.clear();
    shapeOf(*obj).edgeDirections.items.clear();
  }
  NarrowPhase narrow;
  std::vector<Contact> out;
  EXPECT_EQ(narrow.testPair(pair.a, pair.b, false, out), 0u);
}

// A tester keeps what it found about a shape's corners from one test to the next. When a
// shape's points are changed in place (the same count, the same features), its answers must
// still be those of a tester that never saw the old points: here the upper cube (the reference
// body: the counts are equal) is squashed, so that its corners no longer make the box they made,
// over poses where an edge of one body meets the other.
TEST(NarrowPhase, PointsChangedInPlaceGiveTheSameContactsAsAFreshTester) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> angle(-3.14159f, 3.14159f), unit(-1, 1);
  int touching = 0;
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    const Vector axis = Normalized(Vector(unit(rng), unit(rng), unit(rng)));
    const float turn = angle(rng);
    const Quaternion q(std::cos(turn / 2), axis * std::sin(turn / 2));
    Pair pair = stackedCubes(0.75f + 0.1f * unit(rng), q);
    NarrowPhase seen;
    std::vector<Contact> before;
    seen.testPair(pair.a, pair.b, true, before);
    auto* shape = pair.b.GetComponentAs<CollisionComp>("CollisionComp");
    const float squash = 0.6f + 0.3f * unit(rng);
    for (Vector& p : shape->hullPoints) p.y *= squash;
    NarrowPhase fresh;
    std::vector<Contact> got, want;
    const size_t count = seen.testPair(pair.a, pair.b, true, got);
    ASSERT_EQ(count, fresh.testPair(pair.a, pair.b, true, want));
    touching += count > 0;
    for (size_t k = 0; k < count; ++k) {
      EXPECT_EQ(got[k].depth, want[k].depth);
      EXPECT_EQ(got[k].normal, want[k].normal);
      EXPECT_EQ(got[k].pointA, want[k].pointA);
      EXPECT_EQ(got[k].pointB, want[k].pointB);
    }
  }
  EXPECT_GT(touching, 100);
}
