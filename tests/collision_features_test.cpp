// The pair test over reduced hulls: the same contacts as over the whole welded hull on a table
// of poses, at most four a pair, and the pair cache that reuses a pair's contacts only while its
// bodies have hardly moved against each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "collision_fixtures.h"
#include "narrow_internal.h"
#include "narrow_phase.h"
#include "primitives.h"

using namespace collision_test;

namespace {

Quaternion about(const Vector& axis, float angle) {
  return Quaternion(std::cos(angle / 2), Normalized(axis) * std::sin(angle / 2));
}

// The features of the whole welded hull, as the mesh gives them: every welded point a vertex,
// every edge direction and face normal of the mesh, and each face's outline through every
// point on it (a tessellated face's edge middles included).
ConvexFeatures wholeHull(const CollisionComp& shape) {
  const ConvexFeatures& reduced = *shape.features;
  ConvexFeatures f;
  f.vertices = shape.hullPoints;
  f.edgeDirections = shape.edgeDirections.items;
  f.faceAxes = shape.faceNormals.items;
  const auto indexOf = [&](const Vector& p) {
    for (uint32_t i = 0; i < f.vertices.size(); ++i)
      if (Length(f.vertices[i] - p) < 1e-6f) return i;
    ADD_FAILURE() << "corner " << p << " is no hull point";
    return 0u;
  };
  const auto nearest = [](const std::vector<Vector>& list, const Vector& d) {
    uint32_t best = 0;
    for (uint32_t i = 0; i < list.size(); ++i)
      if (std::fabs(Dot(list[i], d)) > std::fabs(Dot(list[best], d))) best = i;
    return best;
  };
  for (const ConvexFeatures::Face& r : reduced.faces) {
    ConvexFeatures::Face face = r;
    face.first = static_cast<uint32_t>(f.corners.size());
    face.axis = nearest(f.faceAxes, r.normal);
    for (uint32_t k = 0; k < r.count; ++k) {
      const Vector& a = reduced.vertices[reduced.corners[r.first + k]];
      const Vector& b = reduced.vertices[reduced.corners[r.first + (k + 1) % r.count]];
      // The points on this side, in order from a.
      std::vector<std::pair<float, uint32_t>> along;
      for (uint32_t i = 0; i < f.vertices.size(); ++i) {
        const Vector& p = f.vertices[i];
        const float t = Dot(p - a, b - a) / Dot(b - a, b - a);
        if (t >= 0 && t < 1 && Length(a + t * (b - a) - p) < 1e-5f) along.emplace_back(t, i);
      }
      std::sort(along.begin(), along.end());
      EXPECT_EQ(along.front().second, indexOf(a));
      for (const auto& [t, i] : along) f.corners.push_back(i);
    }
    face.count = static_cast<uint32_t>(f.corners.size()) - face.first;
    f.faces.push_back(face);
  }
  for (const ConvexFeatures::Face& face : f.faces) {
    for (uint32_t k = 0; k < face.count; ++k) {
      const uint32_t a = f.corners[face.first + k],
                     b = f.corners[face.first + (k + 1) % face.count];
      f.edges.push_back(
          {a, b, nearest(f.edgeDirections, Normalized(f.vertices[b] - f.vertices[a]))});
    }
  }
  f.measureReach();
  return f;
}

struct PairPose {
  const char* label;
  Vector halfA, halfB;
  QuatVec poseA, poseB;
  size_t contacts;
};

class ReducedHull : public ::testing::TestWithParam<PairPose> {};

// Contacts as sets: the order may differ.
void expectSameContacts(const std::vector<Contact>& got, const std::vector<Contact>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (const Contact& c : got) {
    const auto match = std::find_if(want.begin(), want.end(), [&](const Contact& w) {
      return Length(w.pointB - c.pointB) < 1e-5f && Length(w.pointA - c.pointA) < 1e-5f &&
             Length(w.normal - c.normal) < 1e-5f && std::fabs(w.depth - c.depth) < 1e-5f;
    });
    EXPECT_NE(match, want.end()) << "no contact at " << c.pointB << " depth " << c.depth;
  }
}

TEST_P(ReducedHull, GivesTheContactsOfTheWholeHull) {
  const PairPose& c = GetParam();
  const auto shape = [](const Vector& half) {
    CollisionComp s;
    buildHull(makeBox(2, 2, 2, 2 * half.x, 2 * half.y, 2 * half.z), 1, s);
    return s;
  };
  const CollisionComp reducedA = shape(c.halfA), reducedB = shape(c.halfB);
  CollisionComp wholeA = reducedA, wholeB = reducedB;
  wholeA.features = std::make_shared<const ConvexFeatures>(wholeHull(reducedA));
  wholeB.features = std::make_shared<const ConvexFeatures>(wholeHull(reducedB));
  for (const CollisionComp* s : {&wholeA, &wholeB}) {
    ASSERT_GT(s->features->vertices.size(), 8u);
    ASSERT_GT(s->features->edgeDirections.size(), 3u);
    ASSERT_GT(s->features->corners.size(), 24u);
  }

  const std::string nameA = "A", nameB = "B";
  for (const bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "B as A" : "A as A");
    std::vector<Contact> reduced, whole;
    for (const bool isWhole : {false, true}) {
      NarrowPhase narrow;
      narrow.setReducedHulls(true);
      const CollisionComp& a = isWhole ? wholeA : reducedA;
      const CollisionComp& b = isWhole ? wholeB : reducedB;
      const NarrowPhase::Side sa{nameA, narrow.nameId(nameA), 0, a, c.poseA};
      const NarrowPhase::Side sb{nameB, narrow.nameId(nameB), 1, b, c.poseB};
      std::vector<Contact>& out = isWhole ? whole : reduced;
      if (swapped)
        narrow.testShapes(sb, sa, true, out);
      else
        narrow.testShapes(sa, sb, true, out);
    }
    if (c.contacts) {
      EXPECT_EQ(reduced.size(), c.contacts);
    }
    EXPECT_GE(reduced.size(), 1u);
    expectSameContacts(reduced, whole);
    for (const Contact& k : reduced) {
      EXPECT_GT(k.depth, 0);
      expectNear(k.pointA, k.pointB + k.depth * k.normal, 1e-5f);
    }
  }
}

const Vector kCube(0.5f, 0.5f, 0.5f, 0), kSlab(3, 0.5f, 3, 0), kLong(1.5f, 0.5f, 0.5f, 0);
const float kEdgeUp = 0.5f * std::sqrt(2.0f), kCornerUp = 0.5f * std::sqrt(3.0f);
// Turns a cube so that one corner points straight down.
const Quaternion kCornerDown =
    about({1, 0, -1}, std::atan(std::sqrt(2.0f))) * about({0, 1, 0}, 0.0f);

INSTANTIATE_TEST_SUITE_P(
    Poses, ReducedHull,
    ::testing::Values(
        PairPose{"face_on_face", kCube, kCube, {}, {Quaternion(), {0.1f, 0.98f, 0.2f}}, 4},
        PairPose{"turned_face_on_face",
                 kCube,
                 kCube,
                 {},
                 {about({0, 1, 0}, 0.5f), {0.05f, 0.97f, -0.1f}},
                 4},
        PairPose{"cube_on_slab_past_its_edge",
                 kSlab,
                 kCube,
                 {},
                 {about({0, 1, 0}, 0.3f), {2.9f, 0.99f, 1}},
                 4},
        PairPose{"tilted_face_on_face",
                 kSlab,
                 kCube,
                 {},
                 {about({1, 0, 0.3f}, 0.02f), {0.3f, 0.985f, 0}},
                 4},
        PairPose{"edge_on_face",
                 kSlab,
                 kCube,
                 {},
                 {about({0, 0, 1}, 0.7853982f), {0.2f, 0.5f + kEdgeUp - 0.01f, 0.1f}},
                 2},
        PairPose{
            "long_edge_on_face",
            kSlab,
            kLong,
            {},
            {about({0, 1, 0}, 0.4f) * about({1, 0, 0}, 0.7853982f), {0, 0.5f + kEdgeUp - 0.02f, 0}},
            2},
        PairPose{"corner_on_face",
                 kSlab,
                 kCube,
                 {},
                 {kCornerDown, {0.4f, 0.5f + kCornerUp - 0.01f, -0.3f}},
                 1},
        // Standing on edges, the upper edge across the lower one.
        PairPose{"edge_on_edge",
                 kCube,
                 kCube,
                 {about({0, 0, 1}, 0.7853982f), {}},
                 {about({0, 1, 0}, 0.4f) * about({1, 0, 0}, 0.7853982f),
                  {0.1f, 2 * kEdgeUp - 0.02f, -0.2f}},
                 1},
        PairPose{"everything_turned",
                 kCube,
                 kLong,
                 {about({1, 2, 3}, 0.4f), {0.3f, -0.2f, 0.1f}},
                 {about({3, -1, 2}, 1.1f), {0.6f, 0.9f, 0.5f}},
                 0}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

namespace {

// A cube resting slightly tilted on a slab, and the same pair with the cube (or both) moved.
class PairCacheTest : public ::testing::Test {
 protected:
  PairCacheTest() {
    buildHull(makeBox(2, 2, 2, 6, 1, 6), 1, slab);
    buildHull(makeBox(2, 2, 2, 1, 1, 1), 1, cube);
  }
  // One frame's test of the pair at the given poses.
  size_t test(NarrowPhase& narrow, const QuatVec& slabPose, const QuatVec& cubePose,
              std::vector<Contact>& out) {
    out.clear();
    narrow.setReducedHulls(true);
    const NarrowPhase::Side a{nameA, narrow.nameId(nameA), 0, slab, slabPose};
    const NarrowPhase::Side b{nameB, narrow.nameId(nameB), 1, cube, cubePose};
    return narrow.testShapes(a, b, true, out);
  }
  std::vector<Contact> freshContacts(const QuatVec& slabPose, const QuatVec& cubePose) {
    NarrowPhase narrow;
    std::vector<Contact> out;
    test(narrow, slabPose, cubePose, out);
    return out;
  }

  CollisionComp slab, cube;
  const std::string nameA = "slab", nameB = "cube";
  const QuatVec slabAt{Quaternion(), Vector()};
  const QuatVec cubeAt{about({1, 0, 0.4f}, 0.01f), {0.2f, 0.99f, -0.3f}};
};

struct Move {
  const char* label;
  Vector shift;
  float turn;    // about y, radians
  bool slabToo;  // the slab moves (and turns) with the cube: nothing moved between them
  bool reused;
};

TEST_F(PairCacheTest, ReusesContactsOnlyWhileThePairHardlyMoved) {
  const Move moves[] = {
      {"still", {}, 0, false, true},
      {"half_a_millimetre", {0.0005f, 0, 0.0003f}, 0, false, true},
      {"a_degree_and_a_half", {}, 0.026f, false, true},
      {"two_millimetres", {0.002f, 0, 0}, 0, false, false},
      {"sinking_two_millimetres", {0, -0.002f, 0}, 0, false, false},
      {"three_degrees", {}, 0.052f, false, false},
      {"both_carried_far_and_turned", {3, 1, -2}, 0.8f, true, true},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(m.label);
    NarrowPhase narrow;
    std::vector<Contact> first, second;
    ASSERT_EQ(test(narrow, slabAt, cubeAt, first), 4u);
    EXPECT_FALSE(narrow.lastReused());
    narrow.endFrame();
    EXPECT_EQ(narrow.cachedPairs(), 1u);

    // The move is made about the cube's centre, in world axes.
    const QuatVec carry(about({0, 1, 0}, m.turn),
                        cubeAt.t + m.shift - Rotate(about({0, 1, 0}, m.turn), cubeAt.t));
    const QuatVec cubeNow = carry * cubeAt;
    const QuatVec slabNow = m.slabToo ? carry * slabAt : slabAt;
    ASSERT_EQ(test(narrow, slabNow, cubeNow, second), 4u);
    EXPECT_EQ(narrow.lastReused(), m.reused);
    if (m.reused) {
      // Last frame's contacts, carried along with the bodies.
      for (size_t i = 0; i < 4; ++i) {
        expectNear(second[i].pointB,
                   cubeNow.Transform(cubeAt.Inverse().Transform(first[i].pointB)));
        expectNear(second[i].normal,
                   Rotate(slabNow.q, Rotate(Conjugate(slabAt.q), first[i].normal)));
        expectNear(second[i].pointA, second[i].pointB + second[i].depth * second[i].normal);
      }
    } else {
      expectSameContacts(second, freshContacts(slabNow, cubeNow));
    }
  }
}

// The tolerance is measured from the pose the contacts were made at: small moves frame after
// frame add up to a fresh test. A pair missing from a frame has nothing to reuse after it.
TEST_F(PairCacheTest, CountsSmallMovesFromWhereTheContactsWereMade) {
  NarrowPhase narrow;
  std::vector<Contact> out;
  QuatVec pose = cubeAt;
  std::vector<bool> reused;
  for (int frame = 0; frame < 4; ++frame) {
    test(narrow, slabAt, pose, out);
    reused.push_back(narrow.lastReused());
    narrow.endFrame();
    pose.t.x += 0.0006f;
  }
  EXPECT_EQ(reused, (std::vector<bool>{false, true, false, true}));

  narrow.endFrame();  // a frame without the pair
  EXPECT_EQ(narrow.cachedPairs(), 0u);
  pose.t.x -= 0.0006f;
  test(narrow, slabAt, pose, out);
  EXPECT_FALSE(narrow.lastReused());
}

// Of two pairs, the one met again keeps its entry, and with it the contacts it was made with,
// through frames in which the other is missing or made anew.
TEST_F(PairCacheTest, KeepsTheEntriesOfThePairsMetAgainOnly) {
  NarrowPhase narrow;
  narrow.setReducedHulls(true);
  const std::string other = "other";
  const QuatVec otherAt{about({0, 0, 1}, 0.01f), {-1.5f, 0.99f, 0.7f}};
  const auto frame = [&](bool withOther, std::vector<Contact>& mine, bool& mineReused,
                         bool& otherReused) {
    mine.clear();
    const NarrowPhase::Side s{nameA, narrow.nameId(nameA), 0, slab, slabAt};
    const NarrowPhase::Side c{nameB, narrow.nameId(nameB), 1, cube, cubeAt};
    otherReused = false;
    // The other pair first: this one's entry is not the table's first.
    if (withOther) {
      std::vector<Contact> theirs;
      const NarrowPhase::Side o{other, narrow.nameId(other), 2, cube, otherAt};
      narrow.testShapes(s, o, true, theirs);
      otherReused = narrow.lastReused();
    }
    narrow.testShapes(s, c, true, mine);
    mineReused = narrow.lastReused();
    narrow.endFrame();
  };
  std::vector<Contact> first, later;
  bool mine = false, theirs = false;
  frame(true, first, mine, theirs);
  EXPECT_FALSE(mine || theirs);
  EXPECT_EQ(narrow.cachedPairs(), 2u);
  const struct {
    bool withOther, otherReused;
    size_t cached;
  } frames[] = {{false, false, 1}, {false, false, 1}, {true, false, 2}, {true, true, 2}};
  for (const auto& f : frames) {
    frame(f.withOther, later, mine, theirs);
    EXPECT_TRUE(mine);
    EXPECT_EQ(theirs, f.otherReused);
    EXPECT_EQ(narrow.cachedPairs(), f.cached);
    ASSERT_EQ(later.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
      expectNear(later[i].pointB, first[i].pointB);
      EXPECT_NEAR(later[i].depth, first[i].depth, 1e-5f);
    }
  }
}

// Carried contacts are the plain rotations of their points to the bit, on every kind of pose:
// turned either way (a negative scalar part), separated (no depth), for one to four points.
TEST(CarriedContacts, AreThoseOfThePlainRotationsToTheBit) {
  narrow::CachedPair entry;
  entry.normal = Normalized(Vector(0.1f, 1, -0.2f));
  for (unsigned i = 0; i < narrow::CachedPair::kMaxPoints; ++i) {
    entry.localA[i] = Vector(0.5f - 0.3f * i, 0.5f, 0.1f * i - 0.2f);
    entry.localB[i] = Vector(0.3f * i - 0.4f, -0.49f + 0.01f * i, 0.45f - 0.2f * i);
  }
  std::vector<std::array<QuatVec, 2>> poses = {
      {QuatVec{Quaternion(), Vector()}, QuatVec{Quaternion(), Vector(0, 0.98f, 0)}},
      {QuatVec{about({0, 1, 0}, -3.0f), Vector(-4, 0.5f, 9)},
       QuatVec{about({1, 0, 0}, 5.5f), Vector(1, 2, 3)}},
      // B far above A: every depth would be negative and is 0.
      {QuatVec{Quaternion(), Vector()}, QuatVec{about({0, 0, 1}, 0.1f), Vector(0, 3, 0)}},
  };
  // And poses all over, for rounding of every kind.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> any(-3, 3);
  for (int k = 0; k < 20; ++k) {
    std::array<QuatVec, 2> pose;
    for (QuatVec& p : pose) {
      const Vector axis(any(random), any(random), any(random));
      p = QuatVec(about(axis, 2 * any(random)), Vector(any(random), any(random), any(random)));
    }
    poses.push_back(pose);
  }
  for (const auto& pose : poses) {
    for (unsigned count = 1; count <= narrow::CachedPair::kMaxPoints; ++count) {
      entry.count = count;
      Contact got[narrow::CachedPair::kMaxPoints];
      narrow::carryContacts(entry, pose[0], pose[1], got);
      const Vector normalW = narrow::rotate(pose[0].q, entry.normal);
      for (unsigned i = 0; i < count; ++i) {
        const Vector onB = narrow::rotate(pose[1].q, entry.localB[i]) + pose[1].t;
        const Vector onA = narrow::rotate(pose[0].q, entry.localA[i]) + pose[0].t;
        const float depth = std::max(0.0f, Dot(onA - onB, normalW));
        const Vector pointA = onB + depth * normalW;
        const auto bits = [](const Vector& v) {
          return std::vector<uint32_t>{std::bit_cast<uint32_t>(v.x), std::bit_cast<uint32_t>(v.y),
                                       std::bit_cast<uint32_t>(v.z), std::bit_cast<uint32_t>(v.w)};
        };
        EXPECT_EQ(bits(got[i].pointB), bits(onB));
        EXPECT_EQ(bits(got[i].pointA), bits(pointA));
        EXPECT_EQ(bits(got[i].normal), bits(normalW));
        EXPECT_EQ(std::bit_cast<uint32_t>(got[i].depth), std::bit_cast<uint32_t>(depth));
      }
    }
  }
}

}  // namespace
