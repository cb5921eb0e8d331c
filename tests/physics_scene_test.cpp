// The demo's bodies simulated together with the collision module, without threads: a stack of
// three boxes on the ground slab and two boxes joined by a ball joint, ten seconds at 60 Hz.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "collision_manager.h"
#include "demo_dump_reader.h"
#include "event_manager.h"
#include "game_logic.h"
#include "object_manager.h"
#include "physics.h"

namespace {
constexpr float kDt = 1.0f / 60.0f;
const Vector kDemoBox(1.5f, 0.5f, 0.5f, 0);  // the demo's jointed boxes: 3 x 1 x 1
const Vector kArmA(2.5f, 0, 0, 0), kArmB(-2.5f, 0, 0, 0);

class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearScene();
    GameLogic& logic = GameLogic::GetInstance();
    logic.SetBuildBuffers(false);
    logic.CreateGroundPlane();
    Event set("GameLogic", "CollisionManager", "Set");
    set.SetParam("collisionOn", true);
    set.SetParam("doMultipleContacts", true);
    set.SetParam("pickOn", false);
    set.SetParam("trueSpheres", false);
    set.SetParam("reducedHulls", false);
    CollisionManager::GetInstance().HandleEvent(&set);
  }
  void TearDown() override { clearScene(); }

  static void clearScene() {
    ObjectManager& scene = ObjectManager::GetInstance();
    std::lock_guard<std::mutex> guard(scene.lock);
    scene.objects.clear();
  }

  void addBox(const std::string& name, const Vector& position, const Vector& half = kDemoBox,
              int shape = GameLogic::kBox) {
    GameLogic::GetInstance().CreateObject(name, position, half, shape, Quaternion());
    auto gravity = std::make_unique<GravityForce>();
    gravity->obj = name;
    gravity->g = 10;
    physics.AddForce(std::move(gravity));
  }

  void run(int frames) {
    ObjectManager& scene = ObjectManager::GetInstance();
    CollisionManager& collision = CollisionManager::GetInstance();
    for (int f = 0; f < frames; ++f) {
      collision.Update();
      physics.pullBodies(scene);
      physics.stepWorld(f * kDt, kDt, collision.getContacts());
      ASSERT_EQ(physics.validate(), "") << "after frame " << f;
      physics.pushBodies(scene);
      EventManager::GetInstance().GetEvents("Graphics");  // drop the contact lines
    }
  }

  GameObject& object(const std::string& name) {
    return ObjectManager::GetInstance().GetObject(name);
  }
  float speed(const std::string& name) {
    const auto* comp = object(name).GetComponentAs<PhysicsComp>("PhysicsComp");
    return std::max(Length(comp->linearVelocity), Length(comp->angularVelocity));
  }
  // How far a contact goes beyond the overlap the contact rows allow before they push back:
  // a share of the lever arms of the bodies they move (not the ground's).
  float beyondAllowance(const Contact& c) {
    auto arm = [&](const std::string& name, const Vector& point) {
      return name == Physics::kGroundName ? 0.0f : Length(point - object(name).position);
    };
    const float arms = arm(c.nameA, c.pointA) + arm(c.nameB, c.pointB);
    return c.depth - Physics::kContactSlop * arms;
  }
  float tilt(const std::string& name) {
    const Quaternion q = Normalized(object(name).orientation);
    return 2 * std::acos(std::min(1.0f, std::fabs(q.s)));
  }

  Physics physics;
};

bool insideBox(const GameObject& o, const Vector& half, const Vector& p) {
  const Vector local = Rotate(Conjugate(o.orientation), p - o.position);
  const float eps = 1e-3f;
  return std::fabs(local.x) <= half.x + eps && std::fabs(local.y) <= half.y + eps &&
         std::fabs(local.z) <= half.z + eps;
}

// A slightly tilted box touches what is under it along one edge only. Every contact must join
// a point of each body that lies inside the other one; a point of the tilted face that hangs
// above the surface is no contact.
TEST_F(SceneTest, TiltedBoxTouchesOnlyWhereItOverlaps) {
  struct Case {
    const char* label;
    bool onBox;
    float tilt;  // radians about z
  };
  const Case cases[] = {
      {"on the slab", false, 0.02f},
      {"on a box", true, 0.02f},
      {"on a box, other way", true, -0.015f},
  };
  const Vector slabHalf(50, 5, 50), boxHalf = kDemoBox;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    clearScene();
    GameLogic::GetInstance().CreateGroundPlane();
    const float top = c.onBox ? 1.0f : 0.0f;
    if (c.onBox)
      GameLogic::GetInstance().CreateObject("base", {0, 0.5f, 0}, kDemoBox, GameLogic::kBox,
                                            Quaternion());
    // Tilted so that its lowest bottom corner sinks 0.01 into the surface below.
    const float lowest = std::cos(c.tilt) * 0.5f + std::sin(std::fabs(c.tilt)) * 1.5f;
    GameLogic::GetInstance().CreateObject("tilted", {0, top + lowest - 0.01f, 0}, kDemoBox,
                                          GameLogic::kBox, Quaternion());
    {
      ObjectManager& scene = ObjectManager::GetInstance();
      std::lock_guard<std::mutex> guard(scene.lock);
      scene.GetObject("tilted").orientation =
          Quaternion(std::cos(c.tilt / 2), Vector(0, 0, std::sin(c.tilt / 2)));
    }
    CollisionManager::GetInstance().Update();
    EventManager::GetInstance().GetEvents("Graphics");
    const std::vector<Contact> contacts = CollisionManager::GetInstance().getContacts();
    const std::string below = c.onBox ? "base" : "GROUND_PLANE";
    int found = 0;
    for (const Contact& k : contacts) {
      if (k.nameA != "tilted" && k.nameB != "tilted") continue;
      ++found;
      const GameObject& a = object(k.nameA);
      const GameObject& b = object(k.nameB);
      const Vector& halfA = k.nameA == "tilted" ? boxHalf : (c.onBox ? boxHalf : slabHalf);
      const Vector& halfB = k.nameB == "tilted" ? boxHalf : (c.onBox ? boxHalf : slabHalf);
      EXPECT_TRUE(insideBox(a, halfA, k.pointB)) << k.pointB;
      EXPECT_TRUE(insideBox(b, halfB, k.pointA)) << k.pointA;
      EXPECT_LT(k.depth, 0.011f);
      EXPECT_NEAR(Length(k.normal), 1.0f, 1e-5f);
    }
    EXPECT_GT(found, 0);
  }
  clearScene();
}

TEST_F(SceneTest, StackAndJointedPairComeToRest) {
  const char* stack[] = {"stack0", "stack1", "stack2"};
  const Vector base(0, 0.5f, -6);
  for (int k = 0; k < 3; ++k) addBox(stack[k], base + Vector(0, 1.02f * k, 0));
  // The joint points coincide at x = 12.5: the pair starts with the joint closed.
  addBox("left", {10, 2, 6});
  addBox("right", {15, 2, 6});
  auto joint = std::make_unique<BallJointConstraint>();
  joint->objA = "left";
  joint->objB = "right";
  joint->anchorA = kArmA;
  joint->anchorB = kArmB;
  physics.AddConstraint(std::move(joint));

  run(600);

  // The rows let every contact overlap by 1 % of the moving bodies' lever arms: that overlap
  // is where a body rests, and nothing may sink past it.
  const std::vector<Contact> contacts = CollisionManager::GetInstance().getContacts();
  ASSERT_FALSE(contacts.empty());
  float deepest = 0, worst = -1;
  for (const Contact& c : contacts) {
    deepest = std::max(deepest, c.depth);
    worst = std::max(worst, beyondAllowance(c));
    EXPECT_LT(beyondAllowance(c), 0.05f) << c.nameA << " / " << c.nameB;
  }
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(stack[k]);
    const GameObject& box = object(stack[k]);
    // Still stacked: each box centred on the one below (the whole stack may creep a little).
    const Vector under = k == 0 ? base : object(stack[k - 1]).position;
    EXPECT_LT(std::hypot(box.position.x - under.x, box.position.z - under.z), 0.1f);
    EXPECT_LT(box.position.y, base.y + k + 0.05f);
    EXPECT_LT(speed(stack[k]), 0.05f);
  }
  for (const char* name : {"left", "right"}) EXPECT_LT(speed(name), 0.05f) << name;
  const GameObject &a = object("left"), &b = object("right");
  const float gap = Length((a.position + Rotate(a.orientation, kArmA)) -
                           (b.position + Rotate(b.orientation, kArmB)));
  EXPECT_LT(gap, 0.05f);

  char figures[240];
  std::snprintf(figures, sizeof figures,
                "stack heights %.3f %.3f %.3f (touching: 0.5 1.5 2.5), pair heights "
                "%.3f %.3f, deepest contact %.3f, most beyond its allowance %.4f, joint gap %.4f",
                object(stack[0]).position.y, object(stack[1]).position.y,
                object(stack[2]).position.y, a.position.y, b.position.y, deepest, worst, gap);
  RecordProperty("after 10 s", figures);
}

// A stack of three boxes left for ten seconds under each solver, and a tower of ten cubes under
// the stable one, with and without carrying the impulses from step to step.
struct StackCase {
  const char* label;
  bool stable;
  bool warm;
  int height;
  float creep;  // largest drift of a box from where it stood after the first second
  bool stands;
  float offAxis;   // farthest a box may stand from the stack's axis at the end
  float maxSpeed;  // at the end
};

class StackTest : public SceneTest, public ::testing::WithParamInterface<StackCase> {};

TEST_P(StackTest, StackStandsStill) {
  const StackCase& c = GetParam();
  physics.SetStableSolver(c.stable);
  physics.Stable().SetWarmStarting(c.warm);
  const Vector half = c.height > 3 ? Vector(0.5f, 0.5f, 0.5f, 0) : kDemoBox;
  std::vector<std::string> names;
  for (int k = 0; k < c.height; ++k) {
    names.push_back("s" + std::to_string(k));
    addBox(names.back(), {0, 0.5f + 1.02f * k, 0, 0}, half);
  }
  run(60);
  std::vector<Vector> settled;
  for (const std::string& name : names) settled.push_back(object(name).position);
  run(600);
  float drift = 0, offAxis = 0;
  for (int k = 0; k < c.height; ++k) {
    SCOPED_TRACE(names[k]);
    const Vector at = object(names[k]).position;
    drift = std::max(drift, Length(at - settled[k]));
    offAxis = std::max(offAxis, std::hypot(at.x, at.z));
    if (!c.stands) continue;
    EXPECT_LT(std::hypot(at.x, at.z), c.offAxis) << "fell off the stack";
    EXPECT_NEAR(at.y, 0.5f + k, 0.05f);
    EXPECT_LT(speed(names[k]), c.maxSpeed);
  }
  if (c.stands)
    EXPECT_LT(drift, c.creep);
  else
    EXPECT_GT(offAxis, 0.5f) << "stood without the impulses carried over";
  char figure[40];
  std::snprintf(figure, sizeof figure, "%.5f", drift);
  RecordProperty(std::string(c.label) + ": drift in 10 s", figure);
}

INSTANTIATE_TEST_SUITE_P(
    Solvers, StackTest,
    // Under the plain sweeps, with friction bounded by mu for the whole pair rather than for
    // each of its contacts, the three boxes stand but still sway a little after ten seconds
    // (about 0.053 from the axis and 0.14 units/s at the top).
    ::testing::Values(StackCase{"default, three boxes", false, true, 3, 0.1f, true, 0.1f, 0.2f},
                      StackCase{"stable, three boxes", true, true, 3, 0.01f, true, 0.05f, 0.1f},
                      // Ten cubes still sway, but they stand: the top cube swings up to about
                      // 0.3 from the axis over the last five seconds.
                      StackCase{"stable, tower of ten", true, true, 10, 0.2f, true, 0.5f, 0.4f},
                      StackCase{"stable cold, tower of ten", true, false, 10, 0, false, 0, 0}),
    [](const auto& info) {
      std::string name = info.param.label;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// A tower of ten unit cubes under the stable solver with its sleeping off, so that every step
// solves the whole tower: after the first second no cube moves 0.1 from where it stood, for
// twenty seconds. The cubes start touching, or a little apart so that they land one on
// another; each gap once set the tower swaying ever wider (a gap of 0.05 brought it down).
// With the hulls the stable solver collides by (their true corners, edges and faces) and with
// the full point sets the panel can switch back to.
struct TowerCase {
  float gap;
  bool reducedHulls;
};

class TowerTest : public SceneTest, public ::testing::WithParamInterface<TowerCase> {};

TEST_P(TowerTest, TowerOfTenStandsStillForTwentySeconds) {
  const float gap = GetParam().gap;
  Event set("GameLogic", "CollisionManager", "Set");
  set.SetParam("reducedHulls", GetParam().reducedHulls);
  CollisionManager::GetInstance().HandleEvent(&set);
  physics.SetStableSolver(true);
  physics.SetSleeping(false);
  std::vector<std::string> names;
  for (int k = 0; k < 10; ++k) {
    names.push_back("t" + std::to_string(k));
    addBox(names.back(), {0, 0.5f + (1 + gap) * k, 0, 0}, Vector(0.5f, 0.5f, 0.5f, 0));
  }
  run(60);
  std::vector<Vector> settled;
  for (const std::string& name : names) settled.push_back(object(name).position);
  float moved = 0;
  for (int f = 0; f < 1200; ++f) {
    run(1);
    for (size_t k = 0; k < names.size(); ++k)
      moved = std::max(moved, Length(object(names[k]).position - settled[k]));
  }
  EXPECT_LT(moved, 0.1f);
  char figure[40];
  std::snprintf(figure, sizeof figure, "%.4f", moved);
  RecordProperty("largest move in 20 s", figure);
}

INSTANTIATE_TEST_SUITE_P(StartingGaps, TowerTest,
                         ::testing::Values(TowerCase{0, true}, TowerCase{0.02f, true},
                                           TowerCase{0.05f, true}, TowerCase{0, false},
                                           TowerCase{0.02f, false}, TowerCase{0.05f, false}),
                         [](const auto& info) {
                           return std::string(info.param.reducedHulls ? "true_hulls" : "points") +
                                  "_gap_" + std::to_string(static_cast<int>(info.param.gap * 100));
                         });

// The slab's corners are as solid as its middle: cubes dropped near all four rest on its top.
TEST_F(SceneTest, CubesDroppedAtTheSlabsCornersRestOnItsTop) {
  const Vector unit(0.5f, 0.5f, 0.5f, 0);
  const Vector places[] = {{-46, 1, -46}, {46, 1, 46}, {-46, 1, 46}, {46, 1, -46}};
  for (int k = 0; k < 4; ++k) addBox("cube" + std::to_string(k), places[k], unit);
  run(240);
  for (int k = 0; k < 4; ++k) {
    const std::string name = "cube" + std::to_string(k);
    SCOPED_TRACE(name);
    EXPECT_NEAR(object(name).position.y, 0.5f, 0.02f);
    EXPECT_LT(speed(name), 0.05f);
  }
}

// Friction against the ground is bounded by the cube's own weight: pushed, it slides and
// slows down upright instead of being tripped onto its side.
TEST_F(SceneTest, CubePushedAlongTheSlabSlidesUpright) {
  addBox("cube", {0, 0.5f, 0}, Vector(0.5f, 0.5f, 0.5f, 0));
  run(30);
  object("cube").GetComponentAs<PhysicsComp>("PhysicsComp")->linearVelocity = {5, 0, 0};
  float highest = 0, mostTilted = 0;
  for (int f = 0; f < 90; ++f) {
    run(1);
    highest = std::max(highest, object("cube").position.y);
    mostTilted = std::max(mostTilted, tilt("cube"));
  }
  // Its contacts share one bound of its weight times the coefficient: it slows at 1 unit/s^2
  // and is still sliding after these 1.5 s.
  EXPECT_GT(object("cube").position.x, 1.0f);
  EXPECT_LT(highest, 0.55f);
  EXPECT_LT(mostTilted, 0.05f);
}

// A box whose centre of mass lies beyond the slab's edge is held by nothing there: it tips.
TEST_F(SceneTest, BoxOverhangingTheEdgeTipsOff) {
  addBox("box", {50.5f, 0.5f, 0});  // 3 x 1 x 1, centre 0.5 past the edge at x = 50
  run(300);
  EXPECT_LT(object("box").position.y, -1.0f);
}

// Bodies at the slab's edge (x = 50, z = 50) under each solver: one whose centre of mass is
// beyond the edge falls off without being thrown up on the way; one whose centre of mass is
// over the slab stands where it was put.
struct EdgeCase {
  const char* label;
  bool stable;
  int shape;
  Vector size;  // half extents, or a sphere's radius along x
  Vector position;
  int frames;
  bool stands;
};

class EdgeTest : public SceneTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(EdgeTest, FallsOffOrStandsAsItsCentreOfMassSays) {
  const EdgeCase& c = GetParam();
  physics.SetStableSolver(c.stable);
  // The stable solver's hulls, as the program sets them with it.
  Event set("GameLogic", "CollisionManager", "Set");
  set.SetParam("reducedHulls", c.stable);
  CollisionManager::GetInstance().HandleEvent(&set);
  addBox("body", c.position, c.size, c.shape);
  float highest = c.position.y;
  for (int f = 0; f < c.frames; ++f) {
    run(1);
    highest = std::max(highest, object("body").position.y);
  }
  const Vector at = object("body").position;
  if (c.stands) {
    EXPECT_LT(Length(at - c.position), 0.02f) << at;
    EXPECT_LT(tilt("body"), 0.01f);
    EXPECT_LT(speed("body"), 0.05f);
  } else {
    EXPECT_LT(highest, c.position.y + 0.01f) << "thrown up as it left the edge";
    EXPECT_LT(at.y, -1.0f) << "held up beyond the edge";
  }
}

const Vector kUnit(0.5f, 0.5f, 0.5f, 0), kBall(0.5f, 0, 0, 0);

std::vector<EdgeCase> edgeCases() {
  std::vector<EdgeCase> cases;
  for (const bool stable : {false, true}) {
    const auto add = [&](const char* label, int shape, const Vector& size, const Vector& at,
                         int frames, bool stands) {
      cases.push_back({label, stable, shape, size, at, frames, stands});
    };
    add("sphere_0_45_past", GameLogic::kSphere, kBall, {50.45f, 0.5f, 0}, 120, false);
    add("long_box_0_1_past", GameLogic::kBox, kDemoBox, {50.1f, 0.5f, 0}, 180, false);
    add("long_box_0_3_past", GameLogic::kBox, kDemoBox, {50.3f, 0.5f, 0}, 180, false);
    add("long_box_0_5_past", GameLogic::kBox, kDemoBox, {50.5f, 0.5f, 0}, 180, false);
    add("long_box_0_8_past", GameLogic::kBox, kDemoBox, {50.8f, 0.5f, 0}, 180, false);
    // Overhanging by 0.1, centre of mass 0.4 inside, for 20 s.
    add("cube_over_x_edge", GameLogic::kBox, kUnit, {49.6f, 0.5f, 0}, 1200, true);
    add("cube_over_far_x_edge", GameLogic::kBox, kUnit, {-49.6f, 0.5f, 0}, 1200, true);
    add("cube_over_z_edge", GameLogic::kBox, kUnit, {0, 0.5f, 49.6f}, 1200, true);
    add("cube_over_x_edge_off_centre", GameLogic::kBox, kUnit, {49.6f, 0.5f, 20}, 1200, true);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Solvers, EdgeTest, ::testing::ValuesIn(edgeCases()), [](const auto& info) {
  return std::string(info.param.stable ? "stable_" : "default_") + info.param.label;
});

// Balls through the program: with --solver stable a sphere collides as a sphere, so a ball
// launched rolling without slipping rolls on (3 units/s for 10 s, no rolling resistance), and
// two balls rolling into each other head-on along x stay on their line. The default solver
// keeps the hull.
TEST(SphereSceneTest, BallsRollAndMeetAsSpheresUnderTheStableSolver) {
  const std::string ball = R"("shape": "sphere", "size": [0.5, 0, 0])";
  const std::string rolling = R"({"objects": [{"name": "ball", )" + ball +
                              R"(, "position": [0, 0.5, 0], "linearVelocity": [3, 0, 0],
      "angularVelocity": [0, 0, -6]}]})";
  const std::string headOn = R"({"objects": [{"name": "left", )" + ball +
                             R"(, "position": [-3, 0.5, 0], "linearVelocity": [3, 0, 0],
      "angularVelocity": [0, 0, -6]}, {"name": "right", )" +
                             ball + R"(, "position": [3, 0.5, 0.0], "linearVelocity": [-3, 0, 0],
      "angularVelocity": [0, 0, 6]}]})";
  const auto run = [](const std::string& name, const std::string& scene, int frames) {
    const std::string file = demo_dump::tempPath(testing::TempDir(), name + ".json");
    std::ofstream(file) << scene;
    const std::string dump = demo_dump::tempPath(testing::TempDir(), name + ".jsonl");
    EXPECT_EQ(demo_dump::runDemo(
                  "--solver stable --frames " + std::to_string(frames) + " --scene " + file, dump),
              0);
    return demo_dump::readDump(dump);
  };
  const auto rolled = run("rolling", rolling, 600);
  ASSERT_EQ(rolled.count("ball"), 1u);
  EXPECT_NEAR(rolled.at("ball").position.x, 30, 4.5f) << "rolled 3 units/s for 10 s";
  EXPECT_NEAR(rolled.at("ball").position.z, 0, 0.01f);

  const auto met = run("headon", headOn, 120);
  ASSERT_EQ(met.count("left"), 1u);
  for (const char* name : {"left", "right"}) {
    SCOPED_TRACE(name);
    const demo_dump::DumpedObject& o = met.at(name);
    EXPECT_NEAR(o.position.z, 0, 1e-3f) << "left the line of the meeting";
    EXPECT_NEAR(o.linearVelocity.z, 0, 1e-3f);
    EXPECT_NEAR(o.position.y, 0.5f, 0.01f);
  }
  EXPECT_LT(met.at("left").position.x, met.at("right").position.x);
}

// A level cube sunk 0.05 into the slab's top gets the contacts of its lower face wherever it
// stands, and which body supplies them does not depend on which name sorts first.
TEST_F(SceneTest, LevelCubeGetsItsFaceContactsAnywhereOnTheSlab) {
  const Vector unit(0.5f, 0.5f, 0.5f, 0);
  for (const char* name : {"Cube", "cube"}) {  // sorts before and after "GROUND_PLANE"
    SCOPED_TRACE(name);
    addBox(name, {0, 0.45f, 0}, unit);
    ObjectManager& scene = ObjectManager::GetInstance();
    GameObject& cube = scene.GetObject(name);
    const GameObject& slab = scene.GetObject(Physics::kGroundName);
    NarrowPhase narrow;
    std::vector<Contact> contacts;
    int fewest = 100, withoutUpwardPush = 0;
    for (int i = -49; i <= 49; ++i) {
      for (int j = -49; j <= 49; ++j) {
        cube.position = Vector(static_cast<float>(i), 0.45f, static_cast<float>(j));
        contacts.clear();
        narrow.testPair(slab, cube, true, contacts);
        fewest = std::min(fewest, static_cast<int>(contacts.size()));
        bool upward = false;
        for (const Contact& c : contacts) upward = upward || c.normal.y > 0.99f;
        if (!upward) ++withoutUpwardPush;
      }
    }
    EXPECT_EQ(withoutUpwardPush, 0);
    EXPECT_GE(fewest, 4);
    clearScene();
    GameLogic::GetInstance().CreateGroundPlane();
  }
}
}  // namespace
