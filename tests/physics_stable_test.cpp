// The stable solver: contacts matched from step to step carry their impulses, friction is
// bounded by the contact's own normal impulse, joints are warm-started, and the switch and its
// settings arrive by "Set" events.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "contact_cache.h"
#include "event.h"
#include "physics_fixture.h"
#include "process_util.h"
#include "row_islands.h"

namespace {
constexpr float kG = 9.8f;
constexpr float kDepth = 0.004f;  // within the slop: the rows only hold, they push nothing

Matrix cubeInertia(float mass) {
  Matrix inertia;
  for (int i = 0; i < 3; ++i) inertia(i, i) = mass / 6;
  return inertia;
}

class StableSolverTest : public PhysicsWorldTest {
 protected:
  void SetUp() override {
    physics.SetStableSolver(true);
    addBody(Physics::kGroundName, {0, -5, 0, 0}, 1e9f);
    BodySetup box;
    box.name = "box";
    box.position = {0, 0.5f - kDepth, 0, 0};
    box.inertia = cubeInertia(1);
    addBody(box);
    addGravity("box", kG);
  }

  // The four corners of the unit cube's lower face on the slab's top, from the cube's pose.
  std::vector<Contact> cornerContacts() {
    const Vector at = object("box").position;
    std::vector<Contact> out;
    for (float x : {-0.5f, 0.5f})
      for (float z : {-0.5f, 0.5f}) {
        Contact& c = out.emplace_back();
        c.nameA = Physics::kGroundName;
        c.nameB = "box";
        c.normal = {0, 1, 0, 0};
        c.pointB = at + Vector(x, -0.5f, z, 0);
        c.depth = -c.pointB.y;
        c.pointA = c.pointB + c.depth * c.normal;
      }
    return out;
  }

  float normalSum() const {
    float sum = 0;
    for (const auto& c : physics.Stable().Contacts()) sum += c.normal;
    return sum;
  }
};

// The weight of one step, shared by four symmetric corners.
constexpr float kSteadyNormal = kG / 60.0f / 4;

TEST_F(StableSolverTest, RestingBoxReachesItsSteadyRowsInOneStepAndKeepsThem) {
  step(cornerContacts());
  for (const auto& c : physics.Stable().Contacts()) EXPECT_FALSE(c.warmStarted);
  auto last = physics.Stable().Contacts();
  for (int s = 0; s < 3; ++s) {
    SCOPED_TRACE(s);
    step(cornerContacts());
    const auto& rows = physics.Stable().Contacts();
    ASSERT_EQ(rows.size(), 4u);
    float sum = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto& c = rows[i];
      EXPECT_TRUE(c.warmStarted);
      // The rows start where the last step ended, and that is where they stay.
      EXPECT_NEAR(c.normal, last[i].normal, 1e-5f);
      EXPECT_NEAR(c.friction1, last[i].friction1, 5e-5f);
      EXPECT_NEAR(c.friction2, last[i].friction2, 5e-5f);
      EXPECT_NEAR(c.twist, last[i].twist, 1e-5f);
      sum += c.normal;
    }
    EXPECT_NEAR(sum, 4 * kSteadyNormal, 1e-5f);  // the step's weight, all of it
    EXPECT_LT(Length(comp("box").linearVelocity), 1e-4f);
    EXPECT_LT(Length(comp("box").angularVelocity), 1e-3f);
    last = rows;
  }
}

// The update makes the last step's contact memory current while it waits for the next step's
// contacts; the step finds it as it would have made it itself, however often it is asked.
TEST_F(StableSolverTest, MemoryCommittedAheadOfTheStepIsTheOneTheStepMatches) {
  step(cornerContacts());
  for (int s = 0; s < 2; ++s) {
    SCOPED_TRACE(s);
    const auto last = physics.Stable().Contacts();
    physics.Stable().CommitMemory();
    physics.Stable().CommitMemory();
    step(cornerContacts());
    const auto& rows = physics.Stable().Contacts();
    ASSERT_EQ(rows.size(), last.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_TRUE(rows[i].warmStarted) << i;
      EXPECT_NEAR(rows[i].normal, last[i].normal, 1e-5f) << i;
    }
  }
}

TEST_F(StableSolverTest, ContactThatMovedAwayStartsCold) {
  step(cornerContacts());
  std::vector<Contact> moved = cornerContacts();
  // The first corner is now another point of each body, as when a box tips onto an edge.
  moved[0].pointB += Vector(0, 0, 0.3f, 0);
  moved[0].pointA += Vector(0, 0, 0.3f, 0);
  step(moved);
  const auto& rows = physics.Stable().Contacts();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_FALSE(rows[0].warmStarted);
  for (size_t i = 1; i < 4; ++i) EXPECT_TRUE(rows[i].warmStarted) << i;
}

// The narrow phase names a pair's bodies in whichever order they come along its sweep, and
// two cubes stacked one above the other swap places there from one step to the next. A
// contact that comes back with its bodies the other way round is the same contact: its rows
// start from where they ended, not from zero.
TEST_F(StableSolverTest, ContactsNamedTheOtherWayRoundKeepTheirImpulses) {
  step(cornerContacts());
  step(cornerContacts());
  const auto last = physics.Stable().Contacts();
  std::vector<Contact> reversed = cornerContacts();
  for (Contact& c : reversed) {
    std::swap(c.nameA, c.nameB);
    std::swap(c.pointA, c.pointB);
    c.normal = -c.normal;
  }
  step(reversed);
  const auto& rows = physics.Stable().Contacts();
  ASSERT_EQ(rows.size(), last.size());
  float sum = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(rows[i].warmStarted);
    EXPECT_NEAR(rows[i].normal, last[i].normal, 1e-5f);
    sum += rows[i].normal;
  }
  EXPECT_NEAR(sum, 4 * kSteadyNormal, 1e-5f);
  EXPECT_LT(Length(comp("box").linearVelocity), 1e-4f);
  EXPECT_LT(Length(comp("box").angularVelocity), 1e-3f);
}

// What the cache gives back is in the order the caller names the bodies: the friction is the
// impulse on the second body, so it turns round with the order; the normal and the twist
// impulses stay (the normal turns round with the order too).
TEST(ContactCacheTest, GivesTheImpulsesInTheOrderTheBodiesAreAskedIn) {
  const Vector onA(0.5f, 0.5f, 0.5f, 0), onB(0.5f, -0.5f, 0.5f, 0);
  ContactImpulse stored;
  stored.normal = 0.25f;
  stored.friction = {0.01f, 0, -0.02f, 0};
  stored.twist = 0.003f;
  struct Case {
    unsigned storeA, storeB, askA, askB;
    float frictionSign;
  };
  for (const Case& c :
       {Case{3, 7, 3, 7, 1}, Case{3, 7, 7, 3, -1}, Case{7, 3, 3, 7, -1}, Case{7, 3, 7, 3, 1}}) {
    SCOPED_TRACE(testing::Message()
                 << c.storeA << "," << c.storeB << " asked as " << c.askA << "," << c.askB);
    ContactCache cache;
    cache.Store(c.storeA, c.storeB, onA, onB, stored);
    cache.Commit();
    const bool same = c.askA == c.storeA;
    ContactImpulse got;
    ASSERT_TRUE(cache.Match(c.askA, c.askB, same ? onA : onB, same ? onB : onA, got));
    EXPECT_EQ(got.normal, stored.normal);
    EXPECT_EQ(got.twist, stored.twist);
    EXPECT_EQ(Length(got.friction - c.frictionSign * stored.friction), 0.0f);
    // Taken once: the same contact matches one contact a step.
    EXPECT_FALSE(cache.Match(c.askA, c.askB, same ? onA : onB, same ? onB : onA, got));
  }
}

// The memory finds a pair by its runs of contacts: a pair whose run goes on in the next run
// (the same pair cut in two) keeps both, one met again after other pairs keeps its first run
// only, and a pair of bodies that touched nothing is not found, whichever of its bodies is
// named first. The runs told by the solver give what the contacts' own order gives.
TEST(ContactCacheTest, APairIsFoundByItsFirstRunAndWhatFollowsIt) {
  struct Stored {
    unsigned a, b;
    float x;  // the contact's point, along x in both bodies' frames
  };
  const std::vector<Stored> stored = {{4, 9, 0}, {4, 9, 1}, {9, 4, 2}, {2, 4, 0},
                                      {1, 2, 0}, {4, 9, 3}, {30, 6, 0}};
  // The runs as the solver lays them out: (4, 9) cut in two, then (2, 4), (1, 2), (4, 9) again.
  const std::vector<ContactCache::Run> runs = {{4, 9, 0, 2}, {9, 4, 2, 3}, {2, 4, 3, 4},
                                               {1, 2, 4, 5}, {4, 9, 5, 6}, {30, 6, 6, 7}};
  struct Ask {
    unsigned a, b;
    float x;
    bool found;
  };
  const Ask asks[] = {{9, 4, 0, true},  {4, 9, 1, true},  {4, 9, 2, true},  {4, 9, 3, false},
                      {4, 2, 0, true},  {2, 1, 0, true},  {6, 30, 0, true}, {2, 9, 0, false},
                      {0, 1, 0, false}, {31, 6, 0, false}};
  for (const bool told : {false, true}) {
    SCOPED_TRACE(told ? "runs told" : "runs found");
    ContactCache cache;
    for (const Stored& s : stored) {
      const Vector at(s.x, 0, 0, 0);
      cache.Store(s.a, s.b, at, at, ContactImpulse{1 + s.x, {}, 0});
    }
    if (told)
      cache.Commit(runs);
    else
      cache.Commit();
    EXPECT_EQ(cache.validate(), "");
    for (const Ask& ask : asks) {
      SCOPED_TRACE(testing::Message() << ask.a << "," << ask.b << " at " << ask.x);
      const Vector at(ask.x, 0, 0, 0);
      ContactImpulse got;
      ASSERT_EQ(cache.Match(ask.a, ask.b, at, at, got), ask.found);
      if (ask.found) {
        EXPECT_EQ(got.normal, 1 + ask.x);
      }
    }
  }
}

// A push along the slab: each corner's friction is limited by mu times that corner's normal
// impulse, so the box slides on, slowed by mu g.
TEST_F(StableSolverTest, FrictionIsBoundedByEachContactsNormalImpulse) {
  step(cornerContacts());
  comp("box").linearVelocity = {3, 0, 0, 0};
  step(cornerContacts());
  for (const auto& c : physics.Stable().Contacts()) {
    const float friction = std::hypot(c.friction1, c.friction2);
    EXPECT_LE(friction, StableSolver::kFrictionMu * c.normal * (1 + 1e-5f));
    EXPECT_GT(friction, 0.5f * StableSolver::kFrictionMu * c.normal);
  }
  const float slowed = 3 - comp("box").linearVelocity.x;
  EXPECT_NEAR(slowed, StableSolver::kFrictionMu * kG * kDt,
              0.3f * StableSolver::kFrictionMu * kG * kDt);
}

// A box hanging from a fixed point by a ball joint: the joint's rows carry the weight from
// step to step, and the box stays where it hangs.
TEST_F(PhysicsWorldTest, StableJointHoldsAHangingBoxFromItsCarriedImpulses) {
  physics.SetStableSolver(true);
  addBody("anchor", {0, 5, 0, 0}, 0);  // no mass: immovable
  BodySetup box;
  box.name = "box";
  box.position = {0, 4, 0, 0};
  box.inertia = cubeInertia(1);
  addBody(box);
  addGravity("box", kG);
  addJoint("anchor", "box", {0, 0, 0, 0}, {0, 1, 0, 0});
  for (int s = 0; s < 120; ++s) step();
  const auto& rows = physics.Stable().Joints();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NEAR(std::fabs(rows[1].impulse), kG * kDt, 1e-3f);
  EXPECT_NEAR(object("box").position.y, 4, 1e-3f);
  EXPECT_LT(Length(comp("box").linearVelocity), 1e-3f);
}

TEST_F(PhysicsWorldTest, SetEventSwitchesTheSolverAndItsSweeps) {
  EXPECT_FALSE(physics.StableSolverOn());
  Event on("GameLogic", "Physics", "Set");
  on.SetParam("warmStart", true);
  on.SetParam("sweeps", 24.0f);
  physics.HandleEvent(&on);
  EXPECT_TRUE(physics.StableSolverOn());
  EXPECT_EQ(physics.Stable().Sweeps(), 24);

  Event onlySweeps("GameLogic", "Physics", "Set");
  onlySweeps.SetParam("sweeps", -3.0f);  // at least one
  physics.HandleEvent(&onlySweeps);
  EXPECT_TRUE(physics.StableSolverOn());
  EXPECT_EQ(physics.Stable().Sweeps(), 1);

  Event off("GameLogic", "Physics", "Set");
  off.SetParam("warmStart", false);
  physics.HandleEvent(&off);
  EXPECT_FALSE(physics.StableSolverOn());
  // Off, the step runs the plain rows again.
  addBody("a", {0, 0, 0, 0});
  addBody("b", {0, 0.9f, 0, 0});
  Contact c;
  c.nameA = "a";
  c.nameB = "b";
  c.normal = {0, 1, 0, 0};
  c.depth = 0.1f;
  c.pointB = {0, 0.4f, 0, 0};
  c.pointA = {0, 0.5f, 0, 0};
  step({c});
  EXPECT_EQ(physics.Solver().Rows().size(), 2u);
  EXPECT_TRUE(physics.Stable().Contacts().empty());
}

// A pair that touches with more than four points keeps the four that span the widest.
TEST_F(StableSolverTest, PairKeepsItsFourWidestContacts) {
  struct Case {
    const char* label;
    std::vector<Vector> points;  // on the slab, relative to the box's lower face centre
    std::vector<Vector> kept;
  };
  const auto at = [](float x, float z) { return Vector(x, 0, z, 0); };
  const Case cases[] = {
      {"face of nine",
       {at(0, 0), at(-0.5f, 0), at(0.5f, 0), at(0, -0.5f), at(0, 0.5f), at(-0.5f, -0.5f),
        at(0.5f, -0.5f), at(-0.5f, 0.5f), at(0.5f, 0.5f)},
       {at(-0.5f, -0.5f), at(0.5f, -0.5f), at(-0.5f, 0.5f), at(0.5f, 0.5f)}},
      {"edge of five",
       {at(-0.5f, 0.5f), at(-0.25f, 0.5f), at(0, 0.5f), at(0.25f, 0.5f), at(0.5f, 0.5f)},
       {at(-0.5f, 0.5f), at(0.5f, 0.5f), at(0, 0.5f), at(-0.25f, 0.5f)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<Contact> contacts;
    const Vector base = object("box").position - Vector(0, 0.5f, 0, 0);
    for (const Vector& p : c.points) {
      Contact& k = contacts.emplace_back();
      k.nameA = Physics::kGroundName;
      k.nameB = "box";
      k.normal = {0, 1, 0, 0};
      k.pointB = base + p;
      k.depth = -k.pointB.y;
      k.pointA = k.pointB + k.depth * k.normal;
    }
    step(contacts);
    const auto& rows = physics.Stable().Contacts();
    ASSERT_EQ(rows.size(), c.kept.size());
    for (const Vector& want : c.kept) {
      int found = 0;
      for (const auto& r : rows) found += Length(r.localB - (want - Vector(0, 0.5f, 0, 0))) < 1e-3f;
      EXPECT_EQ(found, 1) << want;
    }
  }
}

// The command line chooses the solver: "default" is the plain step to the bit, "stable"
// another one.
TEST(StableSolverProgram, SolverOptionChoosesTheStep) {
  const std::string dir = testing::TempDir();
  const auto dump = [&](const std::string& name, const std::string& options) {
    const std::string file = dir + "/solver_" + name + ".jsonl";
    const ProcessResult run = RunProcess(std::string(PHYSDEMO_PATH) +
                                         " --headless --fixed-step --frames 120 --boxes 30 " +
                                         options + " --dump " + file);
    EXPECT_EQ(run.status, 0) << run.output;
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string plain = dump("none", ""), byName = dump("default", "--solver default"),
                    stable = dump("stable", "--solver stable");
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(plain, byName);
  EXPECT_FALSE(stable.empty());
  EXPECT_NE(plain, stable);
}
// Rows join islands through the bodies they can move, never through one they cannot; each
// island keeps its rows in list order, and rows that move nothing make one island of their own.
TEST(RowIslandsTest, GroupsRowsByTheMovableBodiesTheyShare) {
  // Bodies 0 and 5 are immovable; 1-2-3 are a chain, 4 stands alone on 0.
  const std::vector<uint8_t> movable = {0, 1, 1, 1, 1, 0};
  const std::vector<RowIslands::Bodies> pairs = {{0, 1}, {0, 4}, {2, 3}, {0, 5},
                                                 {1, 2}, {4, 5}, {5, 0}};
  const std::vector<RowIslands::Bodies> joints = {{3, 5}, {0, 5}, {4, 0}};
  RowIslands islands;
  islands.Group(movable, pairs, joints);
  const auto& list = islands.Islands();
  ASSERT_EQ(list.size(), 3u);
  const auto pairsOf = [&](const RowIslands::Island& i) {
    return std::vector<uint32_t>(islands.PairOrder().begin() + i.pairBegin,
                                 islands.PairOrder().begin() + i.pairEnd);
  };
  const auto jointsOf = [&](const RowIslands::Island& i) {
    return std::vector<uint32_t>(islands.JointOrder().begin() + i.jointBegin,
                                 islands.JointOrder().begin() + i.jointEnd);
  };
  // Numbered in order of first sight: the chain, body 4, then the rows on immovable bodies.
  EXPECT_EQ(pairsOf(list[0]), (std::vector<uint32_t>{0, 2, 4}));
  EXPECT_EQ(jointsOf(list[0]), (std::vector<uint32_t>{0}));
  EXPECT_EQ(pairsOf(list[1]), (std::vector<uint32_t>{1, 5}));
  EXPECT_EQ(jointsOf(list[1]), (std::vector<uint32_t>{2}));
  EXPECT_EQ(pairsOf(list[2]), (std::vector<uint32_t>{3, 6}));
  EXPECT_EQ(jointsOf(list[2]), (std::vector<uint32_t>{1}));
  EXPECT_EQ(islands.BySize(), (std::vector<uint32_t>{0, 1, 2}));

  // Grouped again with fewer bodies and rows: nothing of the last grouping is left over.
  islands.Group({1, 1}, {{0, 1}}, {});
  ASSERT_EQ(islands.Islands().size(), 1u);
  EXPECT_EQ(pairsOf(islands.Islands()[0]), (std::vector<uint32_t>{0}));
}

// The rows swept on all the pool's threads give the bits of one thread, small islands each on
// a thread of its own, and colours in small chunks: stacks that share only the slab or a body
// without mass, and two stacks joined by a joint.
class StableSolverThreadsTest : public testing::TestWithParam<uint32_t> {};

TEST_P(StableSolverThreadsTest, EveryThreadCountGivesTheBitsOfOne) {
  struct World : PhysicsWorldTest {
    using PhysicsWorldTest::comp;
    using PhysicsWorldTest::object;
    using PhysicsWorldTest::physics;
    using PhysicsWorldTest::step;
    void TestBody() override {}
    void build() {
      physics.SetStableSolver(true);
      // The stacks come to rest within the run: asleep, they would have no rows to compare.
      physics.SetSleeping(false);
      addBody(Physics::kGroundName, {0, -5, 0, 0}, 0);
      addBody("post", {0, 0.5f, 3, 0}, 0);  // no mass: immovable, touched by two stacks
      for (int s = 0; s < 4; ++s)
        for (int level = 0; level < 3; ++level) {
          BodySetup box;
          box.name = name(s, level);
          // Slightly apart and turned, and moving, so that the rows differ from box to box.
          box.position = {1.5f * s + 0.01f * level, 0.5f + 0.99f * level, 0.02f * s, 0};
          box.orientation = Normalized(Quaternion(1, Vector(0, 0.01f * (s + level), 0, 0)));
          box.linearVelocity = {0.05f * level, 0, -0.03f * s, 0};
          box.angularVelocity = {0, 0.1f * s, 0.02f * level, 0};
          box.inertia = cubeInertia(1 + 0.5f * level);
          box.mass = 1 + 0.5f * level;
          addBody(box);
          addGravity(box.name, kG);
        }
      addJoint(name(2, 2), name(3, 2), {0.75f, 0, 0, 0}, {-0.75f, 0, 0, 0});
    }
    static std::string name(int stack, int level) {
      return "box" + std::to_string(stack) + "_" + std::to_string(level);
    }
    // The corners of each box's lower face on what is under it; stacks 0 and 1 lean on the post.
    std::vector<Contact> contacts() {
      std::vector<Contact> out;
      for (int s = 0; s < 4; ++s)
        for (int level = 0; level < 3; ++level) {
          const GameObject& upper = object(name(s, level));
          const std::string below = level == 0 ? Physics::kGroundName : name(s, level - 1);
          const float top = level == 0 ? 0 : object(below).position.y + 0.5f;
          for (float x : {-0.5f, 0.5f})
            for (float z : {-0.5f, 0.5f}) {
              Contact& c = out.emplace_back();
              c.nameA = below;
              c.nameB = upper.name;
              c.normal = {0, 1, 0, 0};
              c.pointB = upper.position + Rotate(upper.orientation, Vector(x, -0.5f, z, 0));
              c.depth = std::max(top - c.pointB.y, 0.0f);
              c.pointA = c.pointB + c.depth * c.normal;
            }
          if (s < 2 && level == 1) {
            Contact& c = out.emplace_back();
            c.nameA = "post";
            c.nameB = upper.name;
            c.normal = Normalized(Vector(1.5f * s - 0.0f, 0, -3, 0));
            c.pointB = upper.position + 0.5f * c.normal;
            c.depth = 0.002f;
            c.pointA = c.pointB + c.depth * c.normal;
          }
        }
      return out;
    }
  };
  World apart, inOrder;  // on the pool, and on the calling thread alone
  apart.build();
  inOrder.build();
  inOrder.physics.Stable().SetSingleThreaded(true);
  apart.physics.Stable().SetColourGrain(1);
  for (World* world : {&apart, &inOrder}) world->physics.Stable().SetSmallIsland(GetParam());
  for (int s = 0; s < 90; ++s) {
    apart.step(apart.contacts());
    inOrder.step(inOrder.contacts());
  }
  ASSERT_FALSE(apart.physics.Stable().Contacts().empty());
  const auto bitsOf = [](const auto& value) {
    std::string bytes(sizeof(value), '\0');
    std::memcpy(bytes.data(), &value, sizeof(value));
    return bytes;
  };
  for (int s = 0; s < 4; ++s)
    for (int level = 0; level < 3; ++level) {
      const std::string name = World::name(s, level);
      SCOPED_TRACE(name);
      EXPECT_EQ(bitsOf(apart.object(name).position), bitsOf(inOrder.object(name).position));
      EXPECT_EQ(bitsOf(apart.object(name).orientation), bitsOf(inOrder.object(name).orientation));
      EXPECT_EQ(bitsOf(apart.comp(name).linearVelocity), bitsOf(inOrder.comp(name).linearVelocity));
      EXPECT_EQ(bitsOf(apart.comp(name).angularVelocity),
                bitsOf(inOrder.comp(name).angularVelocity));
    }
  const auto& a = apart.physics.Stable().Contacts();
  const auto& b = inOrder.physics.Stable().Contacts();
  ASSERT_EQ(a.size(), b.size());
  for (size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(bitsOf(a[k].normal), bitsOf(b[k].normal));
    EXPECT_EQ(bitsOf(a[k].friction1), bitsOf(b[k].friction1));
    EXPECT_EQ(bitsOf(a[k].twist), bitsOf(b[k].twist));
  }
  ASSERT_EQ(apart.physics.Stable().Joints().size(), 3u);
  for (size_t k = 0; k < 3; ++k)
    EXPECT_EQ(bitsOf(apart.physics.Stable().Joints()[k].impulse),
              bitsOf(inOrder.physics.Stable().Joints()[k].impulse));
  // The boxes moved: the comparison is not one of untouched states.
  EXPECT_NE(apart.object(World::name(3, 2)).position.x, 1.5f * 3 + 0.02f);
}
// Every island coloured, and the islands swept in order.
INSTANTIATE_TEST_SUITE_P(Islands, StableSolverThreadsTest,
                         testing::Values(0u, StableSolver::kSmallIsland));

// A heavy slab under two layers of 81 cubes: one island too large to sweep in order, and a body
// in more groups than there are colours, whose last ones overflow into the step swept in order.
// On the pool it gives the bits of one thread.
TEST(StableSolverColoursTest, OverflowingColoursGiveTheBitsOfOneThread) {
  struct World : PhysicsWorldTest {
    using PhysicsWorldTest::object;
    using PhysicsWorldTest::physics;
    using PhysicsWorldTest::step;
    void TestBody() override {}
    static std::string name(int layer, int k) {
      return "c" + std::to_string(layer) + "_" + std::to_string(k);
    }
    void build() {
      physics.SetStableSolver(true);
      addBody(Physics::kGroundName, {0, -5, 0, 0}, 0);
      BodySetup slab;
      slab.name = "slab";
      slab.position = {0, 0.5f, 0, 0};
      slab.mass = 50;
      slab.inertia = cubeInertia(50);
      addBody(slab);
      addGravity("slab", kG);
      for (int layer = 1; layer <= 2; ++layer)
        for (int k = 0; k < 81; ++k) {
          BodySetup cube;
          cube.name = name(layer, k);
          cube.position = {1.1f * (k % 9 - 4) + 0.003f * layer, 0.5f + layer, 1.1f * (k / 9 - 4),
                           0};
          cube.linearVelocity = {0.02f * (k % 3), 0, -0.01f * layer, 0};
          cube.inertia = cubeInertia(1);
          addBody(cube);
          addGravity(cube.name, kG);
        }
    }
    // Four corners of each lower face on what is under it.
    std::vector<Contact> contacts() {
      std::vector<Contact> out;
      const auto corners = [&](const std::string& below, const std::string& upper, float half,
                               float top) {
        const GameObject& o = object(upper);
        for (float x : {-half, half})
          for (float z : {-half, half}) {
            Contact& c = out.emplace_back();
            c.nameA = below;
            c.nameB = upper;
            c.normal = {0, 1, 0, 0};
            c.pointB = o.position + Rotate(o.orientation, Vector(x, -0.5f, z, 0));
            c.depth = std::max(top - c.pointB.y, 0.0f);
            c.pointA = c.pointB + c.depth * c.normal;
          }
      };
      corners(Physics::kGroundName, "slab", 5, 0);
      for (int layer = 1; layer <= 2; ++layer)
        for (int k = 0; k < 81; ++k) {
          const std::string below = layer == 1 ? "slab" : name(1, k);
          corners(below, name(layer, k), 0.5f, object(below).position.y + 0.5f);
        }
      return out;
    }
  };
  World pool, one;
  pool.build();
  one.build();
  pool.physics.Stable().SetColourGrain(1);
  one.physics.Stable().SetSingleThreaded(true);
  for (int s = 0; s < 40; ++s) {
    pool.step(pool.contacts());
    one.step(one.contacts());
  }
  ASSERT_EQ(pool.physics.Stable().Colours().Count(), RowColours::kColours + 1);
  for (int layer = 1; layer <= 2; ++layer)
    for (int k = 0; k < 81; ++k) {
      const std::string name = World::name(layer, k);
      SCOPED_TRACE(name);
      const GameObject& a = pool.object(name);
      const GameObject& b = one.object(name);
      EXPECT_EQ(std::memcmp(&a.position, &b.position, sizeof(Vector)), 0);
      EXPECT_EQ(std::memcmp(&a.orientation, &b.orientation, sizeof(Quaternion)), 0);
    }
  EXPECT_EQ(
      std::memcmp(&pool.object("slab").position, &one.object("slab").position, sizeof(Vector)), 0);
  // The cubes moved: the comparison is not one of untouched states.
  EXPECT_NE(pool.object(World::name(2, 2)).position.x, 1.1f * (2 - 4) + 0.006f);
}
}  // namespace
