// The pair test against a plain, unoptimised reading of the separating-axis rules, on random
// poses of several shapes: lazy axis generation, skipped edge rows, the first-axis shortcut
// and the cached start must change nothing but the work done.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "broad_phase.h"
#include "collision_fixtures.h"
#include "narrow_phase.h"
#include "primitives.h"

using namespace collision_test;

namespace {

struct Outcome {
  std::vector<Contact> contacts;
  std::optional<unsigned> separatingAxis;
  size_t axesTested = 0;
};

struct Body {
  std::string name;
  const CollisionComp* shape;
  QuatVec pose;
};

Outcome referenceTest(const Body& a, const Body& b, bool multiple, unsigned start) {
  Outcome result;
  const CollisionComp& sa = *a.shape;
  const CollisionComp& sb = *b.shape;
  const bool refA = sa.hullPoints.size() > sb.hullPoints.size();
  const QuatVec x = refA ? a.pose : b.pose;
  const QuatVec m = x.Inverse() * (refA ? b.pose : a.pose);
  std::vector<Vector> ptsA = sa.hullPoints, ptsB = sb.hullPoints;
  for (Vector& p : refA ? ptsB : ptsA) p = m.Transform(p);

  const bool aLarger = a.name > b.name;
  const CollisionComp& l = aLarger ? sa : sb;
  const CollisionComp& f = aLarger ? sb : sa;
  const bool lIsRef = aLarger == refA;
  auto inRef = [&](const Vector& d, bool isRef) { return isRef ? d : Rotate(m.q, d); };

  VectorSet axes(1e-8f);
  std::vector<int> owners;  // per axis: 0 a face of L, 1 a face of F, 2 an edge pair
  auto addAxis = [&](const Vector& v, int owner) {
    const size_t before = axes.items.size();
    axes.add(v);
    if (axes.items.size() > before) owners.push_back(owner);
  };
  for (const Vector& n : l.faceNormals.items) addAxis(inRef(n, lIsRef), 0);
  for (const Vector& n : f.faceNormals.items) addAxis(inRef(n, !lIsRef), 1);
  VectorSet crosses(0.5f * (l.edgeDirections.tolerance + f.edgeDirections.tolerance));
  for (const Vector& le : l.edgeDirections.items) {
    for (const Vector& fe : f.edgeDirections.items) {
      const Vector c = Cross(inRef(le, lIsRef), inRef(fe, !lIsRef));
      if (!(std::fabs(c.x) > 1e-8f && std::fabs(c.y) > 1e-8f && std::fabs(c.z) > 1e-8f)) continue;
      if (crosses.contains(c)) continue;
      crosses.add(c);
      addAxis(Normalized(c), 2);
    }
  }

  struct Candidate {
    float depth;
    Vector normal;
    size_t pa, pb;
    int owner;
  };
  std::vector<Candidate> candidates;
  const size_t count = axes.items.size();
  for (size_t i = 0; i < count; ++i) {
    const size_t idx = (i + start) % count;
    const Vector& p = axes.items[idx];
    ++result.axesTested;
    auto spanOf = [&](const std::vector<Vector>& pts, size_t& lo, size_t& hi) {
      Span s(Dot(p, pts[0]), Dot(p, pts[0]));
      lo = hi = 0;
      for (size_t k = 1; k < pts.size(); ++k) {
        const int side = s.extend(Dot(p, pts[k]));
        if (side < 0) lo = k;
        if (side > 0) hi = k;
      }
      return s;
    };
    size_t minA, maxA, minB, maxB;
    const Span spanA = spanOf(ptsA, minA, maxA);
    const Span spanB = spanOf(ptsB, minB, maxB);
    if (!overlaps(spanA, spanB)) {
      result.separatingAxis = static_cast<unsigned>(idx);
      return result;
    }
    const float dPlus = spanA.max - spanB.min, dMinus = spanB.max - spanA.min;
    candidates.push_back(dPlus <= dMinus ? Candidate{dPlus, p, maxA, minB, owners[idx]}
                                         : Candidate{dMinus, -p, minA, maxB, owners[idx]});
  }
  if (candidates.empty()) return result;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& u, const Candidate& v) { return u.depth < v.depth; });
  const Candidate& best = candidates[0];
  const Vector normalW = Rotate(x.q, best.normal);
  if (!multiple) {
    Contact c{a.name, b.name, best.depth, {}, x.Transform(ptsB[best.pb]), normalW};
    c.pointA = c.pointB + best.depth * normalW;
    result.contacts.push_back(c);
    return result;
  }
  // Several contacts: made by the pair test's own builder (tested on its own) from this
  // reading's points and axis, so that only the axis loop is compared here.
  narrow::ContactBuilder builder;
  const narrow::PairInFrame pair{a.name, b.name, sa, sb, ptsA, ptsB, refA, aLarger, x, m.q};
  const narrow::BestAxis axis{best.depth, best.normal, static_cast<unsigned>(best.pa),
                              static_cast<unsigned>(best.pb),
                              static_cast<narrow::AxisOwner>(best.owner)};
  builder.build(pair, axis, true, result.contacts);
  return result;
}

CollisionComp shapeFrom(const Mesh& mesh) {
  CollisionComp c;
  buildHull(mesh, 1, c);
  return c;
}

Quaternion randomTurn(std::mt19937& rng, float most) {
  std::uniform_real_distribution<float> u(-1, 1);
  Vector axis(u(rng), u(rng), u(rng));
  if (Length(axis) < 1e-3f) axis = Vector(0, 1, 0);
  const float angle = most * u(rng);
  return Quaternion(std::cos(angle / 2), Normalized(axis) * std::sin(angle / 2));
}

}  // namespace

TEST(NarrowPhaseReference, AgreesOnRandomPosesOfEveryShapePairing) {
  const std::vector<CollisionComp> shapes = {
      shapeFrom(makeBox(2, 2, 2, 1, 1, 1)), shapeFrom(cubeMesh(0.5f)),
      shapeFrom(boxMesh(1.5f, 0.5f, 1.5f)), shapeFrom(makeSphere(8, 6, 0.7f)),
      shapeFrom(makeCone(10, 3, 0.6f, 0, 1.4f))};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> offset(-1.3f, 1.3f);
  int contacts = 0, separated = 0;
  for (size_t i = 0; i < shapes.size(); ++i) {
    for (size_t j = 0; j < shapes.size(); ++j) {
      for (int trial = 0; trial < 40; ++trial) {
        const float most = trial % 4 == 0 ? 0.02f : 3.0f;  // nearly level stacks, and any turn
        const Body a{numbered("body", i), &shapes[i],
                     QuatVec(randomTurn(rng, most), Vector(0.1f, 0.2f, -0.3f))};
        const Body b{
            numbered("other", j), &shapes[j],
            QuatVec(randomTurn(rng, most), Vector(offset(rng), offset(rng) + 0.3f, offset(rng)))};
        const bool multiple = trial % 2 == 1;
        NarrowPhase narrow;
        narrow.nameId(a.name);
        narrow.nameId(b.name);  // every id first: places in name order move as names come
        const auto side = [&narrow](const Body& body) -> NarrowPhase::Side {
          const uint32_t id = narrow.nameId(body.name);
          return {body.name, id, narrow.nameOrder(id), *body.shape, body.pose};
        };
        std::vector<Contact> scratch;
        // Half the trials start from an axis cached by an earlier, separated test.
        if (trial % 3 == 0) {
          const Body far{b.name, b.shape, QuatVec(b.pose.q, b.pose.t + Vector(7, 1, 3))};
          narrow.testShapes(side(a), side(far), multiple, scratch);
        }
        const unsigned start = narrow.cachedAxis(a.name, b.name).value_or(0);
        const Outcome want = referenceTest(a, b, multiple, start);
        std::vector<Contact> got;
        narrow.testShapes(side(a), side(b), multiple, got);
        SCOPED_TRACE(testing::Message() << "shapes " << i << "," << j << " trial " << trial);
        ASSERT_EQ(got.size(), want.contacts.size())
            << (got.empty() ? Vector() : got[0].normal) << " / "
            << (want.contacts.empty() ? Vector() : want.contacts[0].normal) << " depth "
            << (got.empty() ? 0.f : got[0].depth) << " / "
            << (want.contacts.empty() ? 0.f : want.contacts[0].depth);
        if (want.separatingAxis) {
          ++separated;
          EXPECT_EQ(narrow.cachedAxis(a.name, b.name), want.separatingAxis);
        }
        for (size_t k = 0; k < got.size(); ++k) {
          ++contacts;
          EXPECT_EQ(got[k].nameA, a.name);
          EXPECT_NEAR(got[k].depth, want.contacts[k].depth, 1e-4f);
          expectNear(got[k].normal, want.contacts[k].normal, 1e-4f);
          expectNear(got[k].pointB, want.contacts[k].pointB, 1e-4f);
          expectNear(got[k].pointA, want.contacts[k].pointA, 1e-4f);
        }
      }
    }
  }
  // Both outcomes must be well represented for the comparison to mean anything.
  EXPECT_GT(contacts, 200);
  EXPECT_GT(separated, 200);
}

// Bodies alike in poses alike, turned by exact quarter and half turns: on every axis and its
// negation the depths tie, so the first axis of the loop must win whatever is tested after
// it, with the same points, to the bit, and with every axis counted as tested.
TEST(NarrowPhaseReference, TiesBetweenAnAxisAndItsNegationKeepTheFirst) {
  const std::vector<CollisionComp> shapes = {shapeFrom(makeBox(2, 2, 2, 1, 1, 1)),
                                             shapeFrom(cubeMesh(0.5f))};
  const float half = std::sqrt(0.5f);
  const Quaternion turns[] = {Quaternion(), Quaternion(0, Vector(0, 1, 0)),
                              Quaternion(half, Vector(0, half, 0)),
                              Quaternion(half, Vector(half, 0, 0))};
  const Vector offsets[] = {Vector(0, 0, 0), Vector(0, 0.5f, 0), Vector(0.25f, 0.25f, 0)};
  int cases = 0;
  for (const CollisionComp& shape : shapes) {
    for (const Quaternion& turnA : turns) {
      for (const Quaternion& turnB : turns) {
        for (const Vector& offset : offsets) {
          for (const bool multiple : {false, true}) {
            const Body a{"tieA", &shape, QuatVec(turnA, Vector(1, 2, 3))};
            const Body b{"tieB", &shape, QuatVec(turnB, Vector(1, 2, 3) + offset)};
            NarrowPhase narrow;
            const uint32_t idA = narrow.nameId(a.name), idB = narrow.nameId(b.name);
            std::vector<Contact> got;
            narrow.testShapes({a.name, idA, narrow.nameOrder(idA), shape, a.pose},
                              {b.name, idB, narrow.nameOrder(idB), shape, b.pose}, multiple, got);
            const Outcome want = referenceTest(a, b, multiple, 0);
            SCOPED_TRACE(testing::Message() << "case " << cases++);
            ASSERT_FALSE(want.separatingAxis);
            EXPECT_EQ(narrow.lastAxesTested(), want.axesTested);
            ASSERT_EQ(got.size(), want.contacts.size());
            for (size_t k = 0; k < got.size(); ++k) {
              EXPECT_EQ(got[k].depth, want.contacts[k].depth);
              EXPECT_EQ(got[k].normal, want.contacts[k].normal);
              EXPECT_EQ(got[k].pointA, want.contacts[k].pointA);
              EXPECT_EQ(got[k].pointB, want.contacts[k].pointB);
            }
          }
        }
      }
    }
  }
}

// A hull whose points were made again after its true features (shrunk, or thinned to fewer
// points) still meets the plain reading, to the bit: the corners the pair test looks up to
// pass over axes are taken from the points the hull has now.
TEST(NarrowPhaseReference, AgreesOnHullsChangedAfterTheirFeatures) {
  CollisionComp cube = shapeFrom(makeBox(2, 2, 2, 1, 1, 1));
  CollisionComp shrunk = cube, thinned = cube;
  for (Vector& p : shrunk.hullPoints) p = 0.7f * p;
  thinned.hullPoints.resize(thinned.hullPoints.size() / 2);
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> offset(-1.2f, 1.2f);
  int touching = 0;
  for (const CollisionComp* changed : {&shrunk, &thinned}) {
    // One tester for every trial, as the collision thread keeps it from frame to frame.
    NarrowPhase narrow;
    for (int trial = 0; trial < 60; ++trial) {
      const Body a{"alpha", &cube, QuatVec(randomTurn(rng, 0.3f), Vector(0, 0, 0))};
      const Body b{"beta", changed,
                   QuatVec(randomTurn(rng, 3.0f), Vector(offset(rng), offset(rng), offset(rng)))};
      const auto side = [&narrow](const Body& body) -> NarrowPhase::Side {
        const uint32_t id = narrow.nameId(body.name);
        return {body.name, id, narrow.nameOrder(id), *body.shape, body.pose};
      };
      const NarrowPhase::Side sideA = side(a), sideB = side(b);
      const unsigned start = narrow.cachedAxis(a.name, b.name).value_or(0);
      const Outcome want = referenceTest(a, b, false, start);
      std::vector<Contact> got;
      narrow.testShapes(sideA, sideB, false, got);
      SCOPED_TRACE(testing::Message() << "trial " << trial);
      ASSERT_EQ(got.size(), want.contacts.size());
      if (got.empty()) continue;
      ++touching;
      EXPECT_EQ(got[0].depth, want.contacts[0].depth);
      EXPECT_EQ(got[0].normal, want.contacts[0].normal);
      expectNear(got[0].pointB, want.contacts[0].pointB, 1e-5f);
    }
  }
  EXPECT_GT(touching, 40);
}

// Pairs apart along another axis than the one the loop starts at (any of the face normals,
// as a cache entry gives it): the test makes only the axes it needs, and must still end at the
// reference's separating axis and count the axes the reference goes through. Cubes beside each
// other or across an edge, turned a little or a lot, some apart only along an edge product.
TEST(NarrowPhaseReference, ApartAlongAnotherAxisThanTheCachedOne) {
  const CollisionComp cube = shapeFrom(makeBox(2, 2, 2, 1, 1, 1));
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> gap(0.001f, 0.2f), shift(-0.4f, 0.4f);
  int separated = 0, counted = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const float most = trial % 5 == 0 ? 0.0f : (trial % 5 < 3 ? 0.02f : 3.0f);
    const Body a{"low", &cube, QuatVec(randomTurn(rng, most), Vector(0, 0, 0))};
    const float g = gap(rng);
    const Vector apart = trial % 3 == 0   ? Vector(1.0f + g, shift(rng), shift(rng))
                         : trial % 3 == 1 ? Vector(shift(rng), shift(rng), 1.0f + g)
                                          : Vector(0.8f + g, shift(rng), 0.8f + g);
    const Body b{"high", &cube, QuatVec(randomTurn(rng, most), apart)};
    for (unsigned start = 0; start < 12; ++start) {
      NarrowPhase narrow;
      narrow.nameId(a.name);
      narrow.nameId(b.name);
      const auto side = [&narrow](const Body& body) -> NarrowPhase::Side {
        const uint32_t id = narrow.nameId(body.name);
        return {body.name, id, narrow.nameOrder(id), *body.shape, body.pose};
      };
      const bool multiple = (trial + start) % 4 == 1;
      const Outcome want = referenceTest(a, b, multiple, start);
      NarrowPhase::AxisSlot slot{start, true};
      std::vector<Contact> got;
      narrow.testWithSlot(side(a), side(b), multiple, got, slot);
      SCOPED_TRACE(testing::Message() << "trial " << trial << " start " << start);
      ASSERT_EQ(got.size(), want.contacts.size());
      EXPECT_EQ(narrow.lastAxesTested(), want.axesTested);
      counted += want.axesTested > 1;
      if (want.separatingAxis) {
        EXPECT_EQ(slot.axis, *want.separatingAxis);
        ++separated;
      }
    }
  }
  EXPECT_GT(separated, 1500);
  EXPECT_GT(counted, 1500);
}
