// Scenes from scene-file text run in process under either solver, with the collision module
// and without threads: static and kinematic bodies, friction, impacts and joints under load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "collision_manager.h"
#include "demo_fixture.h"
#include "physics.h"
#include "scene_file.h"

namespace {
constexpr float kDt = 1.0f / 60.0f;

class SolverSceneTest : public DemoSceneTest {
 protected:
  void TearDown() override {
    clearScene();
    DemoSceneTest::TearDown();
  }

  static void clearScene() {
    ObjectManager& scene = ObjectManager::GetInstance();
    std::lock_guard<std::mutex> guard(scene.lock);
    scene.objects.clear();
  }

  // Builds the scene of the text as physdemo --scene does and hands its events to the modules.
  void load(const std::string& text, bool stable) {
    const auto scene = ParseSceneText(text, "test.json");
    ASSERT_TRUE(scene) << scene.error().text;
    GameLogic::GetInstance().BuildSceneFrom(*scene);
    EventManager& events = EventManager::GetInstance();
    for (Event& e : events.GetEvents("CollisionManager"))
      CollisionManager::GetInstance().HandleEvent(&e);
    for (Event& e : events.GetEvents("Physics")) physics.HandleEvent(&e);
    physics.SetStableSolver(stable);
    frame = 0;
  }

  void run(int frames) {
    ObjectManager& scene = ObjectManager::GetInstance();
    CollisionManager& collision = CollisionManager::GetInstance();
    for (int f = 0; f < frames; ++f, ++frame) {
      collision.Update();
      physics.pullBodies(scene);
      physics.stepWorld(frame * kDt, kDt, collision.getContacts());
      ASSERT_EQ(physics.validate(), "") << "after frame " << frame;
      physics.pushBodies(scene);
      EventManager::GetInstance().GetEvents("Graphics");  // drop the contact lines
    }
  }

  static GameObject& object(const std::string& name) {
    return ObjectManager::GetInstance().GetObject(name);
  }
  static PhysicsComp& body(const std::string& name) {
    return *object(name).GetComponentAs<PhysicsComp>("PhysicsComp");
  }
  // Distance between two points fixed in two bodies' frames.
  static float gap(const std::string& a, const Vector& anchorA, const std::string& b,
                   const Vector& anchorB) {
    const GameObject &oa = object(a), &ob = object(b);
    return Length((oa.position + Rotate(oa.orientation, anchorA)) -
                  (ob.position + Rotate(ob.orientation, anchorB)));
  }

  Physics physics;
  int frame = 0;
};

class BothSolvers : public SolverSceneTest, public ::testing::WithParamInterface<bool> {};

std::string solverName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "stable" : "plain";
}

// A pendulum hangs from a static pivot; a kinematic platform flies level at 1 unit/s and carries
// a box that friction brings up to its speed. Nothing moves the pivot, nothing slows or lifts
// the platform, and the box rides on top of it.
TEST_P(BothSolvers, StaticPivotAndKinematicPlatformCarryingABox) {
  load(R"({"objects": [
      {"name": "pivot", "shape": "box", "size": [0.2, 0.2, 0.2], "position": [0, 6, 0],
       "static": true, "linearVelocity": [3, 0, 0]},
      {"name": "bob", "shape": "sphere", "size": [0.4, 0, 0], "position": [0, 3, 0],
       "linearVelocity": [2, 0, 0]},
      {"name": "platform", "shape": "box", "size": [2, 0.2, 2], "position": [10, 2, 0],
       "kinematic": true, "linearVelocity": [1, 0, 0]},
      {"name": "rider", "shape": "box", "size": [0.5, 0.5, 0.5], "position": [10, 2.69, 0]}],
    "joints": [{"objA": "pivot", "objB": "bob", "anchorA": [0, 0, 0], "anchorB": [0, 3, 0]}]})",
       GetParam());
  const GameObject pivotAtStart = object("pivot");
  float widestGap = 0;
  for (int k = 0; k < 180; ++k) {
    run(1);
    widestGap = std::max(widestGap, gap("pivot", Vector(), "bob", Vector(0, 3, 0, 0)));
  }
  const float t = 180 * kDt;

  EXPECT_EQ(object("pivot").position, pivotAtStart.position);
  EXPECT_EQ(object("pivot").orientation, pivotAtStart.orientation);
  EXPECT_EQ(body("pivot").linearVelocity, Vector());
  EXPECT_LT(widestGap, 0.05f);
  EXPECT_GT(std::fabs(object("bob").position.x), 0.1f) << "the bob swings";

  const GameObject& platform = object("platform");
  EXPECT_NEAR(platform.position.x, 10 + t, 1e-3f);
  EXPECT_EQ(platform.position.y, 2.0f);
  EXPECT_EQ(platform.orientation, Quaternion());
  EXPECT_EQ(body("platform").linearVelocity, Vector(1, 0, 0, 0));

  const GameObject& rider = object("rider");
  EXPECT_NEAR(rider.position.y, 2.7f, 0.05f) << "rides on the platform's top";
  EXPECT_LT(std::fabs(rider.position.x - platform.position.x), 1.5f) << "still on the platform";
  EXPECT_GT(rider.position.x, 11.0f) << "carried along";
  EXPECT_NEAR(body("rider").linearVelocity.x, 1.0f, 0.05f);
  char figures[120];
  std::snprintf(figures, sizeof figures,
                "pivot-bob gap at most %.4f; rider at x %.3f (platform %.3f), y %.3f", widestGap,
                rider.position.x, platform.position.x, rider.position.y);
  RecordProperty("figures", figures);
}

// A unit cube of mass 1 on the slab (mu 0.1, g 10) slides from 5 units/s to rest in
// v^2 / (2 mu g) = 12.5 units, however many points its face touches with.
TEST_P(BothSolvers, SlidingCubeStopsAfterTheCoulombDistance) {
  load(R"({"objects": [{"name": "cube", "shape": "box", "size": [0.5, 0.5, 0.5],
                        "position": [0, 0.5, 0], "linearVelocity": [5, 0, 0]}]})",
       GetParam());
  run(400);
  EXPECT_NEAR(object("cube").position.x, 12.5f, 0.15f * 12.5f);
  EXPECT_LT(Length(body("cube").linearVelocity), 0.01f);
  EXPECT_NEAR(object("cube").position.y, 0.5f, 0.02f);
  std::printf("slid %.3f (12.5 in theory)\n", object("cube").position.x);
}

// A cube spinning about the vertical at 10 rad/s stops when the friction at its contact
// points, each carrying its share of mu m g, has taken its spin: the torque is mu m g times
// the points' mean distance from the axis, the moment of inertia m / 6, so it stops after
// 10 / (6 mu g mean distance). The points are those the solver holds the cube with.
TEST_P(BothSolvers, SpinningCubeStopsWhenFrictionAtItsPointsTakesTheSpin) {
  const bool stable = GetParam();
  load(R"({"objects": [{"name": "cube", "shape": "box", "size": [0.5, 0.5, 0.5],
                        "position": [0, 0.5, 0], "angularVelocity": [0, 10, 0]}]})",
       stable);
  run(2);
  float arms = 0;
  int points = 0;
  if (stable) {
    for (const StableSolver::ContactRows& c : physics.Stable().Contacts()) {
      const bool cubeIsA = physics.Directory().NameOf(c.bodyA) == "cube";
      const Vector p = cubeIsA ? c.localA : c.localB;
      arms += std::hypot(p.x, p.z);
      ++points;
    }
  } else {
    for (const Contact& c : CollisionManager::GetInstance().getContacts()) {
      const Vector p = (c.nameA == "cube" ? c.pointA : c.pointB) - object("cube").position;
      arms += std::hypot(p.x, p.z);
      ++points;
    }
  }
  ASSERT_GT(points, 0);
  const float expected = 10 / (6 * 0.1f * 10 * (arms / points));
  int frames = 2;
  while (frames < 900 && std::fabs(body("cube").angularVelocity.y) > 0.05f) {
    run(1);
    ++frames;
  }
  const float stopped = frames * kDt;
  EXPECT_NEAR(stopped, expected, 0.15f * expected) << points << " points";
  EXPECT_LT(std::hypot(object("cube").position.x, object("cube").position.z), 0.05f);
  std::printf("stopped after %.2f s (%.2f s in theory for its %d points)\n", stopped, expected,
              points);
}

// Bodies at the edges of what a scene may say stay finite in both solvers: the smallest and
// largest sizes and masses, the fastest speed and spin, the stiffest spring for its masses.
TEST_P(BothSolvers, SceneAtTheLimitsStaysFinite) {
  load(R"({"objects": [
      {"name": "speck", "shape": "box", "size": [0.01, 0.01, 0.01], "position": [0, 0.02, 0],
       "mass": 0.001, "angularVelocity": [0, 1000, 0]},
      {"name": "giant", "shape": "box", "size": [100, 100, 100], "position": [0, 150, 0],
       "mass": 1e6, "gravity": 50},
      {"name": "shot", "shape": "sphere", "size": [0.01, 0, 0], "position": [-40, 1, 0],
       "linearVelocity": [10000, 0, 0], "mass": 0.001},
      {"name": "a", "shape": "cone", "size": [0.5, 0.5, 0], "position": [20, 3, 20], "mass": 0.001},
      {"name": "b", "shape": "cone", "size": [0.5, 0.5, 0], "position": [22, 3, 20], "mass": 1e6}],
    "springs": [{"objA": "a", "objB": "b", "L": 0, "k": 1}],
    "joints": [{"objA": "a", "objB": "GROUND_PLANE", "anchorA": [1000, 0, 0], "anchorB": [0, 0, 0]}]})",
       GetParam());
  ObjectManager& scene = ObjectManager::GetInstance();
  const auto finite = [](const Vector& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
  };
  for (int f = 0; f < 300; f += 30) {
    run(30);
    for (const auto& [name, o] : scene.objects) {
      SCOPED_TRACE(name);
      const PhysicsComp& b = body(name);
      ASSERT_TRUE(finite(o.position) && finite(o.orientation.v) && std::isfinite(o.orientation.s));
      ASSERT_TRUE(finite(b.linearVelocity) && finite(b.angularVelocity));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Solvers, BothSolvers, ::testing::Bool(), solverName);

// Joints of the stable solver hold what hangs on them: a bob of 400 hung from a static pivot
// (its weight, 4000, is more than a joint row's force bound), and a chain in which a light
// link of mass 1 carries a body of mass 100. Both start level and swing down.
TEST_F(SolverSceneTest, StableJointsHoldHeavyBodies) {
  struct Joint {
    const char *a, *b;
    Vector anchorA, anchorB;
  };
  struct Case {
    const char* label;
    const char* scene;
    std::vector<Joint> joints;
    float widestGap = 0.05f;
  };
  const Case cases[] = {
      {"bob of 400",
       R"({"objects": [
          {"name": "pivot", "shape": "box", "size": [0.2, 0.2, 0.2], "position": [0, 8, 0],
           "static": true},
          {"name": "bob", "shape": "sphere", "size": [0.5, 0, 0], "position": [3, 8, 0],
           "mass": 400}],
        "joints": [{"objA": "pivot", "objB": "bob", "anchorA": [0, 0, 0], "anchorB": [-3, 0, 0]}]})",
       {{"pivot", "bob", Vector(), Vector(-3, 0, 0, 0)}}},
      {"chain of 100:1",
       R"({"objects": [
          {"name": "pivot", "shape": "sphere", "size": [0.1, 0, 0], "position": [0, 9, 0],
           "static": true},
          {"name": "light", "shape": "box", "size": [0.4, 0.1, 0.1], "position": [1, 9, 0],
           "mass": 1},
          {"name": "heavy", "shape": "box", "size": [0.4, 0.3, 0.3], "position": [3, 9, 0],
           "mass": 100}],
        "joints": [
          {"objA": "pivot", "objB": "light", "anchorA": [0, 0, 0], "anchorB": [-1, 0, 0]},
          {"objA": "light", "objB": "heavy", "anchorA": [1, 0, 0], "anchorB": [-1, 0, 0]}]})",
       {{"pivot", "light", Vector(), Vector(-1, 0, 0, 0)},
        {"light", "heavy", Vector(1, 0, 0, 0), Vector(-1, 0, 0, 0)}}},
      // Two joints on each seam make a hinge: their six rows fix only five freedoms. The plates
      // start level and swing down hard; the seams open a little as they swing (they flew
      // apart, hundreds of units, while the dependent rows were solved for on their own).
      {"plates hinged by two joints a seam",
       R"({"objects": [
          {"name": "post", "shape": "box", "size": [0.25, 1, 0.5], "position": [0, 1, 0],
           "static": true},
          {"name": "a", "shape": "box", "size": [0.5, 0.1, 0.5], "position": [0.75, 1.9, 0]},
          {"name": "b", "shape": "box", "size": [0.5, 0.1, 0.5], "position": [1.75, 1.9, 0]},
          {"name": "c", "shape": "box", "size": [0.5, 0.1, 0.5], "position": [2.75, 1.9, 0]}],
        "joints": [
          {"objA": "post", "objB": "a", "anchorA": [0.25, 0.9, 0.4], "anchorB": [-0.5, 0, 0.4]},
          {"objA": "post", "objB": "a", "anchorA": [0.25, 0.9, -0.4], "anchorB": [-0.5, 0, -0.4]},
          {"objA": "a", "objB": "b", "anchorA": [0.5, 0, 0.4], "anchorB": [-0.5, 0, 0.4]},
          {"objA": "a", "objB": "b", "anchorA": [0.5, 0, -0.4], "anchorB": [-0.5, 0, -0.4]},
          {"objA": "b", "objB": "c", "anchorA": [0.5, 0, 0.4], "anchorB": [-0.5, 0, 0.4]},
          {"objA": "b", "objB": "c", "anchorA": [0.5, 0, -0.4], "anchorB": [-0.5, 0, -0.4]}]})",
       {{"post", "a", Vector(0.25f, 0.9f, 0.4f, 0), Vector(-0.5f, 0, 0.4f, 0)},
        {"post", "a", Vector(0.25f, 0.9f, -0.4f, 0), Vector(-0.5f, 0, -0.4f, 0)},
        {"a", "b", Vector(0.5f, 0, 0.4f, 0), Vector(-0.5f, 0, 0.4f, 0)},
        {"a", "b", Vector(0.5f, 0, -0.4f, 0), Vector(-0.5f, 0, -0.4f, 0)},
        {"b", "c", Vector(0.5f, 0, 0.4f, 0), Vector(-0.5f, 0, 0.4f, 0)},
        {"b", "c", Vector(0.5f, 0, -0.4f, 0), Vector(-0.5f, 0, -0.4f, 0)}},
       0.2f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    clearScene();
    physics.Reset();
    load(c.scene, true);
    float widest = 0;
    for (int f = 0; f < 300; ++f) {
      run(1);
      for (const Joint& j : c.joints)
        widest = std::max(widest, gap(j.a, j.anchorA, j.b, j.anchorB));
    }
    EXPECT_LT(widest, c.widestGap);
    char figure[40];
    std::snprintf(figure, sizeof figure, "%.4f", widest);
    RecordProperty(std::string(c.label) + ": widest joint gap in 5 s", figure);
  }
}

// A cube thrown down onto the slab ends a step deep in it. The contact closes the overlap at a
// bounded speed, so the cube comes out slowly and settles: it never rebounds above where it
// rests, however fast it came.
struct DropCase {
  bool stable;
  float speed;
};

class DropTest : public SolverSceneTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(DropTest, FastDropDoesNotRebound) {
  const DropCase& c = GetParam();
  load(R"({"objects": [{"name": "cube", "shape": "box", "size": [0.5, 0.5, 0.5],
                        "position": [0, 3, 0], "linearVelocity": [0, -)" +
           std::to_string(c.speed) + ", 0]}]}",
       c.stable);
  run(3);  // into the slab
  float highest = object("cube").position.y, fastestUp = 0;
  for (int f = 0; f < 180; ++f) {
    run(1);
    highest = std::max(highest, object("cube").position.y);
    fastestUp = std::max(fastestUp, body("cube").linearVelocity.y);
  }
  EXPECT_LT(highest, 0.7f) << "rebounded";
  EXPECT_LT(fastestUp, 4.0f);
  EXPECT_NEAR(object("cube").position.y, 0.5f, 0.02f);
  EXPECT_LT(Length(body("cube").linearVelocity), 0.05f);
  std::printf("from %.0f units/s: highest %.3f, fastest upward %.2f\n", c.speed, highest,
              fastestUp);
}

INSTANTIATE_TEST_SUITE_P(Speeds, DropTest,
                         ::testing::Values(DropCase{false, 100}, DropCase{false, 200},
                                           DropCase{false, 400}, DropCase{true, 200},
                                           DropCase{true, 400}),
                         [](const auto& info) {
                           return std::string(info.param.stable ? "stable_" : "plain_") +
                                  std::to_string(static_cast<int>(info.param.speed));
                         });

}  // namespace
