// Broad phase: span rules, the x sweep with its masks, the z filter, and the snapshot sweep
// the collision thread uses agreeing with the record-by-record search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <random>

#include "broad_phase.h"
#include "collision_fixtures.h"

using namespace collision_test;

TEST(Span, ExtendReportsWhichEndMovedAndKeepsTies) {
  Span s(0, 1);
  const std::pair<float, int> steps[] = {{0.5f, 0}, {-1, -1}, {-1, 0}, {2, 1}, {2, 0}, {1, 0}};
  for (const auto& [x, side] : steps) EXPECT_EQ(s.extend(x), side) << x;
  EXPECT_EQ(s.min, -1);
  EXPECT_EQ(s.max, 2);
}

TEST(Span, OverlapIsStrictAtTheEndsButIncludesContainment) {
  struct Case {
    Span a, b;
    bool overlap;
  };
  const Case cases[] = {
      {{0, 1}, {1, 2}, false},                                                       // touching
      {{0, 1}, {0.999f, 2}, true}, {{0, 1}, {2, 3}, false}, {{0, 3}, {1, 2}, true},  // inside
      {{0, 1}, {0, 1}, true},                                                        // equal
      {{0, 1}, {0, 0.5f}, true},  // inside, sharing an end
      {{0, 0}, {0, 0}, false},    // empty intervals never overlap
  };
  for (const Case& c : cases) {
    EXPECT_EQ(overlaps(c.a, c.b), c.overlap) << c.a.min << " " << c.a.max;
    // The swapped call checks that the result does not depend on the order of the arguments.
    EXPECT_EQ(overlaps(c.b, c.a), c.overlap);
  }
  // Spans are ordered by their lower end: (0, 5) comes first although its upper end is larger, and
  // with equal lower ends the larger upper end does not make a span the smaller one.
  EXPECT_TRUE(Span(0, 5) < Span(1, 2));
  EXPECT_FALSE(Span(1, 5) < Span(1, 2));
}

class BroadPhaseTest : public SceneTest {
 protected:
  // A sphere of radius 1 around the position: a cube of half-size 1/sqrt(3).
  static GameObject ball(const std::string& name, const Vector& at, uint32_t group = 1,
                         uint32_t collide = 1) {
    // The corner distance is 0.57735027 * sqrt(3), about 1. The radius is then set to exactly 1,
    // so that boundary cases such as two balls 2.0 apart do not hang on rounding in the generated
    // sphere.
    GameObject obj = shapedObject(name, cubeMesh(0.57735027f), at);
    shapeOf(obj).radius = 1;
    shapeOf(obj).groupMask = group;
    shapeOf(obj).collideMask = collide;
    return obj;
  }
  // A missing record marks the test as failed but still returns an empty list, so the caller
  // carries on. Without the failure, a lost record would look like an object without partners.
  static std::vector<std::string> othersOf(const std::vector<PairRecord>& records,
                                           const std::string& name) {
    for (const PairRecord& r : records) {
      if (r.name == name) return r.others;
    }
    ADD_FAILURE() << "no record for " << name;
    return {};
  }
  // Each unordered pair found, named smaller first, from either record.
  static std::vector<std::pair<std::string, std::string>> pairsOf(
      const std::vector<PairRecord>& records) {
    // Duplicates are kept on purpose: a pair listed in both objects' records appears twice here,
    // so the size checks and comparisons of the callers catch it.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const PairRecord& r : records) {
      for (const std::string& o : r.others)
        pairs.emplace_back(std::min(r.name, o), std::max(r.name, o));
    }
    // Sorting makes the result independent of the order of the records, so two searches can be
    // compared directly.
    std::sort(pairs.begin(), pairs.end());
    return pairs;
  }
};

// The intervals are [-1, 1] and [dx - 1, dx + 1]. At dx = 2 they only touch at 1 and must not
// pair; at 1.999 the second one starts at 0.999 and must.
TEST_F(BroadPhaseTest, SpheresPairOnlyWhenTheirXIntervalsReallyOverlap) {
  struct Case {
    float dx;
    bool paired;
  };
  const Case cases[] = {{2.0f, false}, {1.999f, true}, {0.0f, true}, {3.0f, false}};
  for (const Case& c : cases) {
    // SetUp runs once per test, not once per case, so the balls of the previous case have to be
    // removed here.
    clear();
    add(ball("p", Vector(0, 0, 0)));
    add(ball("q", Vector(c.dx, 0, 0)));
    const auto records = findPairs(ObjectManager::GetInstance());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(pairsOf(records).size(), c.paired ? 1u : 0u) << c.dx;
  }
}

// The x intervals overlap, but along z they are [-1, 1] and [1.5, 3.5]. The pair is dropped while
// both records stay.
TEST_F(BroadPhaseTest, DisjointZEmptiesTheRecord) {
  add(ball("p", Vector(0, 0, 0)));
  add(ball("q", Vector(0.5f, 0, 2.5f)));
  const auto records = findPairs(ObjectManager::GetInstance());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].others.empty());
  EXPECT_TRUE(records[1].others.empty());
}

TEST_F(BroadPhaseTest, HeightIsNeverTested) {
  add(ball("low", Vector(1, 0, 1)));
  add(ball("high", Vector(1, 50, 1)));
  const auto records = findPairs(ObjectManager::GetInstance());
  const auto pairs = pairsOf(records);
  ASSERT_EQ(pairs.size(), 1u);
  // The names come back as "high", "low" because pairsOf puts the smaller name first, whichever
  // record held the pair.
  EXPECT_EQ(pairs[0], std::make_pair(std::string("high"), std::string("low")));
}

// A pair needs a common bit between one object's group and the other's collide mask, in either
// direction. In {0, 2, 2, 0} only Q's group meets P's mask, 2 & 2, and that is enough. In {1, 2,
// 1, 2} both directions give 1 & 2 = 0, so equal masks alone do not make a pair.
TEST_F(BroadPhaseTest, MasksMustMatchInAtLeastOneDirection) {
  struct Case {
    uint32_t groupP, collideP, groupQ, collideQ;
    bool paired;
  };
  const Case cases[] = {
      {1, 1, 1, 1, true},  {1, 0, 0, 1, true},  {0, 2, 2, 0, true},
      {1, 2, 1, 2, false}, {0, 0, 1, 1, false}, {4, 4, 3, 3, false},
  };
  for (const Case& c : cases) {
    clear();
    add(ball("p", Vector(0, 0, 0), c.groupP, c.collideP));
    add(ball("q", Vector(0.5f, 0, 0), c.groupQ, c.collideQ));
    EXPECT_EQ(pairsOf(findPairs(ObjectManager::GetInstance())).size(), c.paired ? 1u : 0u)
        << c.groupP << c.collideP << c.groupQ << c.collideQ;
  }
}

TEST_F(BroadPhaseTest, EveryShapedObjectHasARecordAndEachPairAppearsOnce) {
  add(ball("a", Vector(0, 0, 0)));
  add(ball("b", Vector(0, 0, 0)));  // same place, same size: equal intervals
  add(ball("c", Vector(10, 0, 0)));
  GameObject plain;
  plain.name = "plain";
  add(plain);
  const auto records = findPairs(ObjectManager::GetInstance());
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(othersOf(records, "c").empty());
  // With equal intervals either ball may come first in the sweep, so the test adds both lists
  // instead of fixing which record holds the pair.
  EXPECT_EQ(othersOf(records, "a").size() + othersOf(records, "b").size(), 1u);
  // Records come in x order.
  EXPECT_EQ(records.back().name, "c");
}

// The balls are added as far, near, mid, and their x order is the same. The expected order near,
// mid, far (z = -1, 0.2, 1.5) can therefore come only from sorting along z.
TEST_F(BroadPhaseTest, OthersAreOrderedAlongZ) {
  add(ball("p", Vector(0, 0, 0)));
  add(ball("far", Vector(0.1f, 0, 1.5f)));
  add(ball("near", Vector(0.2f, 0, -1.0f)));
  add(ball("mid", Vector(0.3f, 0, 0.2f)));
  const auto others = othersOf(findPairs(ObjectManager::GetInstance()), "p");
  EXPECT_EQ(others, (std::vector<std::string>{"near", "mid", "far"}));
}

// The turn takes the model centre (2, 0, 0) to (0, 0, -2), and the position moves it to (1, 0,
// -2). The sphere radius is 0.5 * sqrt(3) = 0.8660254, which gives the x span its lower end and
// the z span its upper end.
TEST_F(BroadPhaseTest, SpansFollowTheTurnedCentreAndSkipUnshapedNames) {
  Mesh raised = cubeMesh(0.5f);
  for (Vertex& v : raised.verts) v.pos[0] += 2;  // centre at x = 2 in the model frame
  // A quarter turn about y carries the model's +x onto the world's -z.
  add(shapedObject("turned", raised, Vector(1, 0, 0), aboutY(1.5707963f)));
  GameObject plain;
  plain.name = "plain";
  add(plain);
  ObjectManager& scene = ObjectManager::GetInstance();
  const auto xs = buildSpans(scene, Vector(1, 0, 0));
  ASSERT_EQ(xs.size(), 1u);
  EXPECT_NEAR(xs[0].min, 1 - 0.8660254f, 1e-5f);
  const auto zs = buildSpans(scene, {"plain", "turned"}, Vector(0, 0, 1));
  ASSERT_EQ(zs.size(), 1u);
  EXPECT_EQ(zs[0].objectName, "turned");
  EXPECT_NEAR(zs[0].max, -2 + 0.8660254f, 1e-5f);
}

TEST_F(BroadPhaseTest, SnapshotSweepFindsTheSamePairsAsTheRecordSearch) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> coord(-6, 6);
  for (int i = 0; i < 150; ++i) {
    // Groups cycle through 1, 2 and 4, and every fourth object has an empty collide mask. No mask
    // contains bit 4, so objects of that group pair only through their own mask, and the sweep has
    // to test both directions.
    const uint32_t group = 1u << (i % 3), collide = (i % 4 == 0) ? 0u : 3u;
    std::string name = "o";
    name += std::to_string(i);
    add(ball(name, Vector(coord(rng), coord(rng), coord(rng)), group, collide));
  }
  ObjectManager& scene = ObjectManager::GetInstance();
  const auto records = findPairs(scene);
  BroadPhase broad;
  broad.run(scene);
  const auto& entries = broad.entries();
  ASSERT_EQ(entries.size(), records.size());
  std::vector<PairRecord> fast;
  for (size_t i = 0; i < entries.size(); ++i) {
    PairRecord r{entries[i].object->name, {}};
    // Partners are indices into the entries, not names. They are turned back into names here so
    // that both searches yield the same kind of record.
    for (const uint32_t* j = broad.partnersBegin(i); j != broad.partnersEnd(i); ++j) {
      r.others.push_back(entries[*j].object->name);
    }
    fast.push_back(r);
  }
  const auto expected = pairsOf(records);
  EXPECT_GT(expected.size(), 20u);  // the scatter is dense enough to mean something
  EXPECT_EQ(pairsOf(fast), expected);
  // This is stricter than comparing the pairs: the same record must own each pair, and its
  // partners must be in the same order.
  for (const PairRecord& r : records) EXPECT_EQ(othersOf(fast, r.name), r.others) << r.name;
}

TEST_F(BroadPhaseTest, ShapeWithoutSphereDoesNotHideThePairsBehindIt) {
  // "unsized" sorts between the two overlapping balls with a span of no width.
  add(ball("left", Vector(0, 0, 0)));
  add(ball("right", Vector(1.5f, 0, 0)));
  GameObject unsized = ball("unsized", Vector(0.5f, 0, 0));
  // The span shrinks to the single point 0.5, while "left" covers [-1, 1] and "right" covers [0.5,
  // 2.5]. A sweep that stopped at the first span it cannot pair with would lose "right".
  shapeOf(unsized).radius = 0;
  add(std::move(unsized));
  ObjectManager& scene = ObjectManager::GetInstance();
  const auto records = findPairs(scene);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(othersOf(records, "left"), std::vector<std::string>{"right"});
  EXPECT_TRUE(othersOf(records, "unsized").empty());

  BroadPhase broad;
  broad.run(scene);
  size_t pairs = 0;
  for (size_t i = 0; i < broad.entries().size(); ++i)
    pairs += broad.partnersEnd(i) - broad.partnersBegin(i);
  EXPECT_EQ(pairs, 1u);
}

TEST_F(BroadPhaseTest, HeightCullDropsOnlyPairsApartAlongY) {
  // A tower of five balls 1.5 apart: the sweep pairs all ten, the cull keeps the neighbours
  // (spheres of radius 1 overlap at 1.5, not at 3).
  for (int k = 0; k < 5; ++k) add(ball(numbered("t", k), Vector(0, 1.5f * k, 0)));
  ObjectManager& scene = ObjectManager::GetInstance();
  // All five balls share x and z, so without the cull the sweep gives 5 * 4 / 2 = 10 pairs. With
  // it, only the 4 pairs of direct neighbours remain, whose height difference of 1.5 is below the
  // radius sum of 2.
  for (const bool cull : {false, true}) {
    BroadPhase broad;
    broad.run(scene, cull);
    size_t pairs = 0;
    for (size_t i = 0; i < broad.entries().size(); ++i) {
      for (const uint32_t* j = broad.partnersBegin(i); j != broad.partnersEnd(i); ++j) {
        ++pairs;
        const float dy = std::fabs(broad.entries()[i].pose.t.y - broad.entries()[*j].pose.t.y);
        if (cull) {
          EXPECT_LT(dy, 2.0f);
        }
      }
    }
    EXPECT_EQ(pairs, cull ? 4u : 10u);
  }
}

TEST_F(BroadPhaseTest, SnapshotTakesOnlyShapesOfTheCollisionClass) {
  // "impostor" holds a model under the shape's name: as for every lookup by name and class,
  // it has no shape.
  add(ball("left", Vector(0, 0, 0)));
  add(ball("right", Vector(1.5f, 0, 0)));
  GameObject impostor = ball("impostor", Vector(0.7f, 0, 0));
  // The key matches but the class does not, so a lookup by name alone would treat the model as a
  // shape. At x = 0.7 the object would also overlap both balls.
  impostor.componentList["CollisionComp"] = ModelComp().Clone();
  add(std::move(impostor));
  ObjectManager& scene = ObjectManager::GetInstance();
  BroadPhase broad;
  broad.run(scene);
  std::vector<std::string> names;
  for (const BroadPhase::Entry& e : broad.entries()) names.push_back(e.object->name);
  EXPECT_EQ(names, (std::vector<std::string>{"left", "right"}));
  EXPECT_EQ(findPairs(scene).size(), 2u);
}

TEST_F(BroadPhaseTest, SnapshotFollowsTheSceneAsObjectsComeGoAndChangeShape) {
  // One broad phase over frames of a scene that changes between them: the snapshot must hold
  // every object with a shape, as the scene's map visits them, whatever it kept from before.
  ObjectManager& scene = ObjectManager::GetInstance();
  for (int k = 0; k < 40; ++k) add(ball(numbered("b", k), Vector(1.5f * k, 0, 0)));
  BroadPhase broad;
  const std::function<void()> changes[] = {
      [] {},
      [&] { add(ball("late", Vector(-3, 0, 0))); },
      [&] { scene.objects.erase("b7"); },
      // Its shape taken away, then given back, with the scene's membership unchanged.
      [&] { scene.GetObject("b3").componentList.erase("CollisionComp"); },
      [&] { scene.GetObject("b3").AttachComponent(shapeOf(scene.GetObject("b4"))); },
      [&] {
        scene.objects.erase("b9");
        add(ball("later", Vector(-6, 0, 0)));
      },
      [&] { scene.GetObject("b5").position = Vector(0, 7, 0); },
  };
  for (size_t step = 0; step < std::size(changes); ++step) {
    SCOPED_TRACE(testing::Message() << "change " << step);
    changes[step]();
    broad.capture(scene);  // the entries as the map visits their objects, before any sort
    std::vector<std::string> got, want;
    for (const BroadPhase::Entry& e : broad.entries()) {
      got.push_back(e.object->name);
      EXPECT_EQ(e.pose.t, e.object->position);
    }
    for (const auto& [name, obj] : scene.objects)
      if (findShape(obj)) want.push_back(name);
    EXPECT_EQ(got, want);
  }
}

TEST(TurnedAxes, AbsoluteCoordinatesAreRotatesToTheBit) {
  // The grid's boxes are sized from these: a box one rounding off would be kept or fitted
  // again in other frames than before, and the pairs tested would change with it.
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> any(-1, 1);
  std::uniform_int_distribution<int> kind(0, 4);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Quaternion> turns = {
      Quaternion(), Quaternion(0, Vector(1, 0, 0)), Quaternion(-0.0f, Vector(0, -0.0f, 1)),
      Quaternion(nan, Vector(0, 0, 0)),
      Quaternion(1, Vector(std::numeric_limits<float>::infinity(), 0, 0))};
  for (int k = 0; k < 20000; ++k) {
    float c[4];
    // Zero coordinates of either sign, ones, and small and ordinary values.
    for (float& x : c) {
      const int pick = kind(rng);
      x = pick == 0   ? 0.0f
          : pick == 1 ? -0.0f
          : pick == 2 ? 1.0f
                      : any(rng) * (pick == 3 ? 1e-3f : 1);
    }
    const Quaternion q(c[0], Vector(c[1], c[2], c[3]));
    turns.push_back(k % 2 ? Normalized(q) : q);
  }
  for (const Quaternion& q : turns) {
    Vector got[3];
    turnedAxes(q, got[0], got[1], got[2]);
    const Vector want[3] = {Rotate(q, Vector(1, 0, 0, 0)), Rotate(q, Vector(0, 1, 0, 0)),
                            Rotate(q, Vector(0, 0, 1, 0))};
    for (int a = 0; a < 3; ++a) {
      const float g[3] = {got[a].x, got[a].y, got[a].z}, w[3] = {want[a].x, want[a].y, want[a].z};
      for (int k = 0; k < 3; ++k) {
        if (std::isnan(w[k])) {
          EXPECT_TRUE(std::isnan(g[k]));
        } else {
          EXPECT_EQ(std::fabs(g[k]), std::fabs(w[k])) << q << " axis " << a << " coordinate " << k;
        }
      }
    }
  }
}
