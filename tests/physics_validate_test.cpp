// The solvers' state checks: sound after the steps of a scene, and each state broken on purpose
// (a body out of range, ranges that overlap, a group swept twice or never, an impulse that is
// not finite, a chunk of the sweeps left out) named for what broke.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "job_pool.h"
#include "physics_fixture.h"
#include "row_colours.h"
#include "row_islands.h"

// The tests' way into the solvers' state.
struct SolverStateAccess {
  static StableSolver& stable(Physics& p) { return p.Stable(); }
  static auto& rows(StableSolver& s) { return s.contactRows; }
  static auto& joints(StableSolver& s) { return s.jointRows; }
  static auto& runs(StableSolver& s) { return s.runs; }
  static auto& pairs(StableSolver& s) { return s.pairs; }
  static auto& pairsInOrder(StableSolver& s) { return s.pairsInOrder; }
  static auto& colouredOrder(StableSolver& s) { return s.colouredOrder; }
  static auto& inOrder(StableSolver& s) { return s.inOrder; }
  static auto& groupBodies(StableSolver& s) { return s.groupBodies; }
  static auto& pairBodies(StableSolver& s) { return s.pairBodies; }
  static auto& jointGroups(StableSolver& s) { return s.jointGroups; }
  static auto& chunkFrom(StableSolver& s) { return s.chunkFrom; }
  static auto& islandChunks(StableSolver& s) { return s.islandChunks; }
  static auto& bodies(StableSolver& s) { return s.solverBodies; }
  static auto& movable(StableSolver& s) { return s.movable; }
  static size_t perPass(StableSolver& s) { return s.perPass; }
  static auto& done(StableSolver& s) { return s.progress.done; }
  static auto& cacheRanges(StableSolver& s) { return s.cache.ranges; }
  static auto& cacheEntries(StableSolver& s) { return s.cache.entries; }

  static ConstraintSolver& plain(Physics& p) { return const_cast<ConstraintSolver&>(p.Solver()); }
  static auto& rows(ConstraintSolver& s) { return s.storage; }
  static auto& velocities(ConstraintSolver& s) { return s.vLin; }
  static auto& accelerations(ConstraintSolver& s) { return s.aLin; }
  static bool planned(ConstraintSolver& s) { return s.planning; }
  static auto& runs(ConstraintSolver& s) { return s.runs; }
  static auto& runBodies(ConstraintSolver& s) { return s.runBodies; }
  static auto& moves(ConstraintSolver& s) { return s.moves; }
};

namespace {
using Access = SolverStateAccess;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Matrix cubeInertia(float mass) {
  Matrix inertia;
  for (int i = 0; i < 3; ++i) inertia(i, i) = mass / 6;
  return inertia;
}

// Two stacks of three unit boxes joined at their tops, and a box alone, on a slab whose top is
// at 0. Under the stable solver the jointed stacks are one island large enough to be coloured
// (in colours of one row a chunk), the lone box an island swept in order.
class ValidateTest : public PhysicsWorldTest {
 protected:
  void build(bool stable, int stacks = 2, int height = 3) {
    physics.SetStableSolver(stable);
    physics.SetSleeping(false);
    physics.Stable().SetSmallIsland(2);
    physics.Stable().SetColourGrain(1);
    addBody(Physics::kGroundName, {0, -5, 0, 0}, 0);
    for (int s = 0; s < stacks; ++s)
      for (int level = 0; level < height; ++level) addBox(name(s, level), 1.5f * s, level);
    if (stacks >= 2) {
      addBox("lone", -3, 0);
      addJoint(name(0, height - 1), name(1, height - 1), {0.75f, 0, 0, 0}, {-0.75f, 0, 0, 0});
    }
    this->stacks = stacks;
    this->height = height;
  }
  void addBox(const std::string& box, float x, int level) {
    BodySetup setup;
    setup.name = box;
    setup.position = {x, 0.5f + 0.99f * level, 0.01f * level, 0};
    setup.orientation = Normalized(Quaternion(1, Vector(0, 0.01f * level, 0, 0)));
    setup.inertia = cubeInertia(1);
    addBody(setup);
    addGravity(box);
  }
  static std::string name(int stack, int level) {
    return "box" + std::to_string(stack) + "_" + std::to_string(level);
  }
  void addCorners(std::vector<Contact>& out, const std::string& below, const std::string& box,
                  float top) {
    const GameObject& upper = object(box);
    for (float x : {-0.5f, 0.5f})
      for (float z : {-0.5f, 0.5f}) {
        Contact& c = out.emplace_back();
        c.nameA = below;
        c.nameB = box;
        c.normal = {0, 1, 0, 0};
        c.pointB = upper.position + Rotate(upper.orientation, Vector(x, -0.5f, z, 0));
        c.depth = std::max(top - c.pointB.y, 0.0f);
        c.pointA = c.pointB + c.depth * c.normal;
      }
  }
  // Each box's lower corners on what is under it.
  std::vector<Contact> contacts() {
    std::vector<Contact> out;
    for (int s = 0; s < stacks; ++s)
      for (int level = 0; level < height; ++level) {
        const std::string below = level == 0 ? Physics::kGroundName : name(s, level - 1);
        addCorners(out, below, name(s, level), level == 0 ? 0 : object(below).position.y + 0.5f);
      }
    if (stacks >= 2) addCorners(out, Physics::kGroundName, "lone", 0);
    return out;
  }
  void run(int steps) {
    for (int k = 0; k < steps && !HasFatalFailure(); ++k) step(contacts());
  }

  int stacks = 0, height = 0;
};

struct Fault {
  const char* name;
  std::function<void(StableSolver&)> breakState;
  const char* named;  // a part of the text that names what broke
};

class StableFaultTest : public ValidateTest, public testing::WithParamInterface<Fault> {};

TEST_P(StableFaultTest, ValidateNamesTheBrokenState) {
  build(true);
  run(20);
  StableSolver& solver = Access::stable(physics);
  // The scene has every part the checks look at.
  ASSERT_EQ(solver.validate(), "");
  ASSERT_GT(Access::perPass(solver), 1u);
  ASSERT_GE(Access::inOrder(solver).size(), 1u);
  ASSERT_GE(Access::colouredOrder(solver).size(), 2u);
  ASSERT_GE(Access::cacheRanges(solver).size(), 2u);
  ASSERT_FALSE(Access::joints(solver).empty());
  GetParam().breakState(solver);
  EXPECT_NE(solver.validate().find(GetParam().named), std::string::npos) << solver.validate();
}

std::vector<Fault> stableFaults() {
  return {
      {"PairBodyOutOfRange",
       [](StableSolver& s) {
         Access::runs(s)[0].b = static_cast<unsigned>(Access::bodies(s).size());
       },
       "a pair's body is out of range"},
      {"PairJoinsABodyWithItself",
       [](StableSolver& s) { Access::runs(s)[1].a = Access::runs(s)[1].b; },
       "a pair joins a body with itself"},
      {"PairRangesOverlap",
       [](StableSolver& s) { --Access::pairs(s)[Access::pairsInOrder(s)[1]].begin; },
       "the pairs' row ranges are not sorted and disjoint"},
      {"PairRowsBuiltTwice",
       [](StableSolver& s) { Access::pairsInOrder(s)[1] = Access::pairsInOrder(s)[0]; },
       "a pair's rows are built never or twice"},
      {"GroupSweptTwice",
       [](StableSolver& s) { Access::colouredOrder(s)[1] = Access::colouredOrder(s)[0]; },
       "a group is swept in no island and no colour, or twice"},
      {"GroupSweptInAnIslandAndAColour",
       [](StableSolver& s) { Access::inOrder(s)[0] = Access::colouredOrder(s)[0]; },
       "a group is swept in no island and no colour, or twice"},
      {"TwoGroupsOfAColourShareABody",
       [](StableSolver& s) {
         // Every group now touches the same movable body.
         unsigned box = 0;
         while (!Access::movable(s)[box]) ++box;
         for (unsigned& body : Access::groupBodies(s)) body = box;
       },
       "two groups of one colour share a movable body"},
      {"IslandsShareABody",
       [](StableSolver& s) {
         unsigned box = 0;
         while (!Access::movable(s)[box]) ++box;
         for (auto& bodies : Access::pairBodies(s)) bodies.a = box;
       },
       "a movable body is in two islands"},
      {"JointRowInNoGroup", [](StableSolver& s) { --Access::jointGroups(s).back().end; },
       "the joint groups do not cover the joint rows"},
      {"ChunkLeavesGroupsOut", [](StableSolver& s) { --Access::chunkFrom(s).back(); },
       "the chunks of a pass do not cover the coloured groups"},
      {"IslandChunkLeavesAnIslandOut", [](StableSolver& s) { --Access::islandChunks(s).back(); },
       "the island chunks do not cover the islands"},
      {"ContactImpulseNotFinite", [](StableSolver& s) { Access::rows(s)[2].friction2 = kNaN; },
       "a contact impulse is not finite"},
      {"NormalImpulsePulls", [](StableSolver& s) { Access::rows(s)[0].normal = -0.5f; },
       "a contact pulls its bodies together"},
      {"RowInAnotherPairsRange",
       [](StableSolver& s) { std::swap(Access::rows(s)[0].bodyA, Access::rows(s)[0].bodyB); },
       "a contact row lies in another pair's range"},
      {"JointImpulseNotFinite",
       [](StableSolver& s) {
         Access::joints(s)[0].impulse = std::numeric_limits<float>::infinity();
       },
       "a joint impulse is not finite"},
      {"VelocityNotFinite",
       [](StableSolver& s) {
         unsigned box = 0;
         while (!Access::movable(s)[box]) ++box;
         Access::bodies(s)[box].w[1] = kNaN;
       },
       "a body's velocity is not finite"},
      {"ChunkSweptOnceMore", [](StableSolver& s) { ++Access::done(s); },
       "the sweeps did not take every chunk of every pass exactly once"},
      {"CacheRangesOverlap", [](StableSolver& s) { --Access::cacheRanges(s)[1].begin; },
       "the cache ranges are not sorted and disjoint"},
      {"CacheRangeHoldsTwoPairs",
       [](StableSolver& s) {
         auto& entries = Access::cacheEntries(s);
         entries[Access::cacheRanges(s)[0].begin + 1].pair ^= 1;
       },
       "a cache range holds two pairs"},
      {"RememberedImpulseNotFinite",
       [](StableSolver& s) { Access::cacheEntries(s)[0].impulse.twist = kNaN; },
       "a remembered impulse is not finite"},
  };
}

INSTANTIATE_TEST_SUITE_P(Faults, StableFaultTest, testing::ValuesIn(stableFaults()),
                         [](const auto& info) { return std::string(info.param.name); });

struct PlainFault {
  const char* name;
  std::function<void(ConstraintSolver&)> breakState;
  const char* named;
};

class PlainFaultTest : public ValidateTest, public testing::WithParamInterface<PlainFault> {};

TEST_P(PlainFaultTest, ValidateNamesTheBrokenState) {
  build(false);
  run(20);
  ConstraintSolver& solver = Access::plain(physics);
  ASSERT_EQ(solver.validate(), "");
  ASSERT_GE(solver.RowCount(), 2u);
  GetParam().breakState(solver);
  EXPECT_NE(solver.validate().find(GetParam().named), std::string::npos) << solver.validate();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PlainFaultTest,
    testing::Values(PlainFault{"RowBodyOutOfRange",
                               [](ConstraintSolver& s) {
                                 Access::rows(s)[1].bodyB =
                                     static_cast<unsigned>(Access::velocities(s).size());
                               },
                               "a row's body is out of range"},
                    PlainFault{"ImpulseNotFinite",
                               [](ConstraintSolver& s) { Access::rows(s)[0].lambda = kNaN; },
                               "a row's impulse or terms are not finite"},
                    PlainFault{"ImpulseBelowItsBound",
                               [](ConstraintSolver& s) {
                                 Access::rows(s)[0].lambda = Access::rows(s)[0].lower - 1;
                               },
                               "a row's impulse lies outside its bounds"},
                    PlainFault{"AccelerationNotFinite",
                               [](ConstraintSolver& s) { Access::accelerations(s)[1].y = kNaN; },
                               "a body's constraint acceleration is not finite"}),
    [](const auto& info) { return std::string(info.param.name); });

// A step of enough rows, on a pool with workers, is planned in runs of rows and islands of runs:
// the checks then cover those too.
class PlannedValidateTest : public ValidateTest {
 protected:
  void SetUp() override {
    if (JobPool::Shared().Workers() == 0) GTEST_SKIP() << "one core: no step is planned";
    // 20 stacks of 15: 1 200 contacts, 2 400 rows.
    build(false, 20, 15);
    run(2);
    ASSERT_TRUE(Access::planned(Access::plain(physics)));
    ASSERT_EQ(physics.validate(), "");
  }
};

TEST_F(PlannedValidateTest, NamesRunsOutOfOrderOrOfAnotherPair) {
  ConstraintSolver& solver = Access::plain(physics);
  const auto runs = Access::runs(solver);
  Access::runs(solver)[2].first = Access::runs(solver)[1].first;
  EXPECT_EQ(solver.validate(), "the runs are not sorted and disjoint");
  Access::runs(solver) = runs;
  std::swap(Access::runBodies(solver)[0], Access::runBodies(solver)[1]);
  EXPECT_EQ(solver.validate(), "a run holds rows of another pair");
}

TEST_F(PlannedValidateTest, NamesABodyInTwoIslands) {
  // The slab made movable after the grouping: every stack's island now holds it.
  ConstraintSolver& solver = Access::plain(physics);
  Access::moves(solver)[physics.bodyIndex(Physics::kGroundName)] = 1;
  EXPECT_EQ(solver.validate(), "a movable body is in two islands");
}

// The islands and colours checked against the lists they were made for, and against lists that
// changed since.
TEST(RowGroupingValidateTest, NamesGroupsTheGroupingNoLongerFits) {
  const std::vector<uint8_t> movable = {0, 1, 1, 1, 1};  // body 0: the slab
  // Two stacks on the slab: 1 on 0, 2 on 1; 3 on 0, 4 on 3.
  const std::vector<RowIslands::Bodies> pairs = {{0, 1}, {1, 2}, {0, 3}, {3, 4}};
  RowIslands islands;
  islands.Group(movable, pairs, {});
  ASSERT_EQ(islands.Islands().size(), 2u);
  EXPECT_EQ(islands.validate(movable, pairs, {}), "");
  std::vector<RowIslands::Bodies> joined = pairs;
  joined[3] = {2, 4};  // body 2 of the first island now in the second's pair
  EXPECT_EQ(islands.validate(movable, joined, {}), "a movable body is in two islands");
  joined = pairs;
  joined.push_back({4, 4});
  EXPECT_EQ(islands.validate(movable, joined, {}), "a pair is in no island or in two");

  // Group g touches bodies[start[g], start[g + 1]).
  const std::vector<uint32_t> start = {0, 2, 4, 6, 8};
  const std::vector<unsigned> bodies = {0, 1, 1, 2, 0, 3, 3, 4};
  RowColours colours;
  colours.Colour(movable, start, bodies);
  ASSERT_EQ(colours.Count(), 2u);
  EXPECT_EQ(colours.validate(movable, start, bodies), "");
  std::vector<unsigned> shared = bodies;
  shared[5] = 1;  // the second stack's lower pair now on the first stack's lower box
  EXPECT_EQ(colours.validate(movable, start, shared),
            "two groups of one colour share a movable body");
}
}  // namespace

#if defined(ENGINE_ASSERTS) && ENGINE_ASSERTS
namespace {
// A step of the stable solver on contacts without a direction: their impulses are not numbers
// after the first sweep.
void stepContactsWithoutDirection() {
  struct World : ValidateTest {
    void TestBody() override {}
    void go() {
      build(true, 1, 1);
      std::vector<Contact> bad = contacts();
      for (Contact& c : bad) c.normal = {kNaN, kNaN, kNaN, 0};
      step(bad);
    }
  } world;
  world.go();
}
}  // namespace

// Where the contracts are compiled in, the stage that made a broken state stops there, naming it.
TEST(SolverContractDeathTest, ABrokenStateStopsTheStageThatMadeIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ContactCache cache;
  cache.Store(0, 1, {}, {}, ContactImpulse{kNaN, {}, 0});
  EXPECT_DEATH(cache.Commit(), "the contact memory's pair ranges or impulses");
  EXPECT_DEATH(stepContactsWithoutDirection(), "a contact impulse after its sweep");
}
#endif
