// The scenes shipped in scenes/: each file reads, says what it shows, and shows it under the
// stable solver (its own expectation, checked on the scene as it runs), with every body finite.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "collision_manager.h"
#include "demo_fixture.h"
#include "physics.h"
#include "scene_file.h"
#include "system.h"

namespace {

constexpr float kG = 10;

const GameObject& body(const std::string& name) {
  return ObjectManager::GetInstance().GetObject(name);
}
Vector at(const std::string& name) { return body(name).position; }
// The body's own up axis in the world.
Vector upOf(const std::string& name) { return Rotate(body(name).orientation, Vector(0, 1, 0, 0)); }

bool allFinite() {
  for (const auto& [name, object] : ObjectManager::GetInstance().objects)
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite(object.position[k])) return false;
  return true;
}

struct SceneCase {
  const char* file;
  int frames;
  // Called after every frame (frame counted from 1); checks at the end when frame == frames.
  std::function<void(int frame, int frames)> watch;
  // Read from the scenes the build puts beside the program (with the models it converts).
  bool built = false;
};

// Period of a pendulum of a sphere hung at distance L (its centre) on a point: the sphere's
// own inertia lengthens it a little.
double pendulumPeriod(double length, double radius) {
  return 2 * M_PI * std::sqrt((length * length + 0.4 * radius * radius) / (kG * length));
}

std::vector<SceneCase> sceneCases() {
  return {
      {"demo.json", 300,
       [](int frame, int frames) {
         if (frame == frames) {
           EXPECT_LT(at("obj7").y, 3.0f) << "the high box lands";
         }
       }},
      {"towers.json", 300,
       [](int frame, int frames) {
         if (frame != frames) return;
         for (int k = 0; k < 100; ++k)
           EXPECT_NEAR(at("box" + std::to_string(k)).y, 0.5f, 0.05f) << k;
       }},
      {"pyramid.json", 300,
       [](int frame, int frames) {
         if (frame != frames) return;
         for (const char* top : {"p18", "p19"}) EXPECT_NEAR(at(top).y, 4.5f, 0.1f) << top;
       }},
      {"dominoes.json", 600,
       [fallen = std::map<int, int>()](int frame, int frames) mutable {
         // The frame each one tips past 45 degrees: later for each further domino.
         for (int i = 0; i < 30; ++i) {
           char name[16];
           std::snprintf(name, sizeof name, "d%02d", i);
           if (!fallen.count(i) && upOf(name).y < 0.7071f) fallen[i] = frame;
         }
         if (frame != frames) return;
         ASSERT_EQ(fallen.size(), 30u) << "all fall";
         for (int i = 1; i < 30; ++i) EXPECT_GT(fallen[i], fallen[i - 1]) << "domino " << i;
       }},
      {"pendulums.json", 420,
       [crossings = std::map<int, std::vector<double>>(), last = std::map<int, float>()](
           int frame, int frames) mutable {
         // Each bob's passes through the bottom (x of the pivot), interpolated in time.
         for (int i = 0; i < 3; ++i) {
           const std::string n = std::to_string(i);
           const float dx = at("bob" + n).x - at("pivot" + n).x;
           if (last.count(i) && (last[i] > 0) != (dx > 0))
             crossings[i].push_back((frame - 1 + last[i] / (last[i] - dx)) / 60.0);
           last[i] = dx;
         }
         if (frame != frames) return;
         const double lengths[3] = {1, 2, 4};
         for (int i = 0; i < 3; ++i) {
           const std::vector<double>& c = crossings[i];
           ASSERT_GE(c.size(), 3u) << "pendulum " << i;
           const double period = (c.back() - c.front()) / (c.size() - 1) * 2;
           const double expected = pendulumPeriod(lengths[i], 0.1);
           EXPECT_NEAR(period, expected, 0.02 * expected) << "pendulum " << lengths[i];
         }
       }},
      {"heavy_on_light.json", 300,
       [](int frame, int frames) {
         if (frame != frames) return;
         for (const char* n : {"10", "100"}) {
           const std::string heavy = std::string("heavy") + n, light = std::string("light") + n;
           EXPECT_NEAR(at(heavy).y, 1.5f, 0.05f) << heavy;
           EXPECT_NEAR(at(heavy).x, at(light).x, 0.05f) << heavy;
           EXPECT_NEAR(at(heavy).z, at(light).z, 0.05f) << heavy;
         }
       }},
      {"platform.json", 300,
       [start = std::map<std::string, Vector>()](int frame, int frames) mutable {
         if (frame == 1)
           for (const char* n : {"platform", "rider1", "rider2"}) start[n] = at(n);
         if (frame != frames) return;
         const float moved = at("platform").x - start["platform"].x;
         EXPECT_GT(moved, 4.0f);
         for (const char* n : {"rider1", "rider2"}) {
           EXPECT_NEAR(at(n).x - start[n].x, moved, 0.5f) << n << " carried along";
           EXPECT_GT(at(n).y, at("platform").y) << n << " still on board";
         }
       }},
      {"spheres_in_a_box.json", 300,
       [](int frame, int frames) {
         if (frame != frames) return;
         int outside = 0;
         for (int i = 0; i < 500; ++i) {
           char name[16];
           std::snprintf(name, sizeof name, "s%03d", i);
           const Vector p = at(name);
           outside += std::fabs(p.x) > 3 || std::fabs(p.z) > 3 || p.y < 0.5f || p.y > 4.5f;
         }
         EXPECT_EQ(outside, 0);
       }},
      {"chain_bridge.json", 150,
       [](int frame, int frames) {
         if (frame != frames) return;
         EXPECT_GT(at("load").y, 3.8f) << "held up by the planks";
         EXPECT_GT(at("plank5").y, 3.0f) << "the bridge sags, but holds";
       }},
      {"ragdoll.json", 300,
       [](int frame, int frames) {
         if (frame != frames) return;
         for (const char* n : {"head", "chest", "hips", "arm_l", "arm_r", "leg_l", "leg_r"})
           EXPECT_LT(at(n).y, 1.0f) << n << " on the ground";
         // The joints hold: the chest's anchor of the head and the head's own meet.
         const Vector neck = at("chest") + Rotate(body("chest").orientation, Vector(0, 0.6f, 0, 0));
         const Vector chin = at("head") + Rotate(body("head").orientation, Vector(0, -0.3f, 0, 0));
         EXPECT_LT(Length(neck - chin), 0.1f);
       }},
      {"ramp.json", 120,
       [start = std::map<std::string, Vector>()](int frame, int frames) mutable {
         if (frame == 1)
           for (const char* n : {"slider", "sticker", "ball"}) start[n] = at(n);
         if (frame != frames) return;
         // Down the 20-degree ramp, in the 119 steps since the first frame: a box slides with
         // g (sin - mu cos) at its pair friction 0.2 and one at 0.63 (above tan 20 = 0.36)
         // stays; a thin-shelled ball (I = 2/3 m r^2) rolls with 3/5 g sin.
         const double angle = 20 * M_PI / 180, t = 119 / 60.0;
         const Vector down(-std::cos(angle), -std::sin(angle), 0, 0);
         const auto travelled = [&](const char* n) { return Dot(at(n) - start[n], down); };
         const double slide = 0.5 * kG * (std::sin(angle) - 0.2 * std::cos(angle)) * t * t;
         const double roll = 0.5 * kG * 0.6 * std::sin(angle) * t * t;
         EXPECT_NEAR(travelled("slider"), slide, 0.06 * slide);
         EXPECT_LT(std::fabs(travelled("sticker")), 0.02f);
         EXPECT_NEAR(travelled("ball"), roll, 0.06 * roll);
         // Rolling, not sliding: its spin matches its speed over its radius.
         const auto* ball = body("ball").GetComponentAs<PhysicsComp>("PhysicsComp");
         EXPECT_NEAR(Length(ball->angularVelocity), Length(ball->linearVelocity) / 0.3f,
                     0.05f * Length(ball->angularVelocity));
       }},
      {"house_of_cards.json", 600,
       [start = std::map<std::string, Vector>()](int frame, int frames) mutable {
         const char* cards[] = {"a0l", "a0r", "a1l", "a1r", "deck", "a2l", "a2r"};
         if (frame == 1)
           for (const char* n : cards) start[n] = at(n);
         if (frame != frames) return;
         for (const char* n : cards) EXPECT_LT(Length(at(n) - start[n]), 0.02f) << n << " stands";
       }},
      {"model_drop.json", 300,
       [](int frame, int frames) {
         if (frame == 1) {
           EXPECT_GT(at("arm").y, 1.4f) << "starts standing";
         }
         if (frame != frames) return;
         // The arm (0.6 x 3 x 0.6) has tipped over and lies still on the slab, on its side.
         const GameObject& arm = body("arm");
         EXPECT_NEAR(arm.position.y, 0.3f, 0.05f);
         const auto* motion = arm.GetComponentAs<PhysicsComp>("PhysicsComp");
         EXPECT_LT(Length(motion->linearVelocity), 0.05f);
         for (int k = 0; k < 5; ++k)
           EXPECT_NEAR(at("b" + std::to_string(k)).y, k == 4 ? 1.5f : 0.5f, 0.1f) << k;
       },
       true},
  };
}

// A scene built as a load from the panel builds it, stepped frame by frame as the threads do.
class SceneRun : public DemoSceneTest {
 protected:
  void start(const SceneDescription& scene, bool stable) {
    GameLogic& logic = GameLogic::GetInstance();
    if (stable) logic.KeepUserSetting("Physics", "warmStart", true);
    logic.SetStartScene(scene);
    logic.Reset();
  }
  void runFrame() {
    CollisionManager::GetInstance().Rendezvous();
    GameLogic::GetInstance().Update();
    CollisionManager::GetInstance().Update();
    Physics::GetInstance().Update();
    ASSERT_EQ(Physics::GetInstance().validate(), "");
    drainInbox("Graphics");
  }
  void SetUp() override {
    DemoSceneTest::SetUp();
    savedFrameTime = System::GetInstance().frameTime;
    System::GetInstance().frameTime = System::kFramePeriod;
    GameLogic::GetInstance().ForgetUserSettings();
    resetModules();
  }
  void TearDown() override {
    resetModules();
    GameLogic::GetInstance().ClearStartScene();
    GameLogic::GetInstance().ForgetUserSettings();
    System::GetInstance().frameTime = savedFrameTime;
    DemoSceneTest::TearDown();
  }
  static void resetModules() {
    Physics::GetInstance().Reset();
    CollisionManager::GetInstance().Reset();
    ObjectManager::GetInstance().Reset();
  }
  double savedFrameTime = 0;
};

class SceneLibrary : public SceneRun, public testing::WithParamInterface<SceneCase> {};

// Each solver, by whether it is the stable one.
class SlidingFriction : public SceneRun, public testing::WithParamInterface<bool> {};

}  // namespace

TEST_P(SceneLibrary, ShowsWhatItsDescriptionSays) {
  const SceneCase& c = GetParam();
  const auto scene =
      ReadSceneFile(std::string(c.built ? BUILT_SCENES_DIR : SCENES_DIR) + "/" + c.file);
  ASSERT_TRUE(scene) << scene.error().text;
  EXPECT_GT(scene->description.size(), 20u) << "the panel shows it";
  // The stable solver, as a user would switch it on (the demo's file keeps the plain one).
  start(*scene, true);
  std::function<void(int, int)> watch = c.watch;
  for (int frame = 1; frame <= c.frames; ++frame) {
    runFrame();
    if (frame == 2) {
      ASSERT_TRUE(Physics::GetInstance().lastStableOn);
    }
    ASSERT_TRUE(allFinite()) << "frame " << frame;
    watch(frame, c.frames);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(log.Text().find("WARNING"), std::string::npos) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(Files, SceneLibrary, testing::ValuesIn(sceneCases()),
                         [](const testing::TestParamInfo<SceneCase>& info) {
                           std::string name = info.param.file;
                           name = name.substr(0, name.find('.'));
                           return name;
                         });

// A box sliding on the slab at 3 units/s stops after v^2 / (2 mu g), mu the pair's friction:
// the geometric mean of the box's and the slab's 0.1.
TEST_P(SlidingFriction, StopsAtThePairsFriction) {
  const struct { float friction, pair; } cases[] = {{0.1f, 0.1f}, {0.4f, 0.2f}, {1.6f, 0.4f}};
  for (const auto& c : cases) {
    const std::string text =
        R"({"objects": [{"name": "box", "shape": "box", "size": [0.5, 0.5, 0.5],
            "position": [0, 0.5, 0], "linearVelocity": [3, 0, 0], "friction": )" +
        std::to_string(c.friction) + "}]}";
    const auto scene = ParseSceneText(text, "slide.json");
    ASSERT_TRUE(scene) << scene.error().text;
    start(*scene, GetParam());
    for (int frame = 0; frame < 240; ++frame) runFrame();
    const float stop = 9 / (2 * c.pair * kG);
    EXPECT_NEAR(at("box").x, stop, 0.1f * stop) << "friction " << c.friction;
    EXPECT_NEAR(at("box").y, 0.5f, 0.02f);
    resetModules();
  }
}

INSTANTIATE_TEST_SUITE_P(Solvers, SlidingFriction, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "stable" : "plain");
                         });

TEST(SceneDescriptionField, IsTextOrAbsent) {
  const auto described = ParseSceneText(R"({"description": "two boxes"})", "a.json");
  ASSERT_TRUE(described) << described.error().text;
  EXPECT_EQ(described->description, "two boxes");
  EXPECT_EQ(ParseSceneText("{}", "b.json")->description, "");
  const auto mistyped = ParseSceneText(R"({"description": 3})", "c.json");
  ASSERT_FALSE(mistyped);
  EXPECT_NE(mistyped.error().text.find("description"), std::string::npos) << mistyped.error().text;
}

TEST(SceneRateFields, AreWholeNumbersInTheWindowsRange) {
  const auto rated = ParseSceneText(R"({"hz": 120, "substeps": 2, "sweeps": 200})", "a.json");
  ASSERT_TRUE(rated) << rated.error().text;
  EXPECT_EQ(rated->hz, 120);
  EXPECT_EQ(rated->substeps, 2);
  EXPECT_EQ(rated->sweeps, 200);
  const auto plain = ParseSceneText("{}", "b.json");
  EXPECT_FALSE(plain->hz || plain->substeps || plain->sweeps);
  for (const char* bad : {R"({"hz": 29})", R"({"hz": 241})", R"({"hz": 60.5})", R"({"hz": "60"})",
                          R"({"substeps": 0})", R"({"substeps": 9})", R"({"sweeps": 0})",
                          R"({"sweeps": 201})", R"({"sweeps": 2.5})"}) {
    const auto refused = ParseSceneText(bad, "c.json");
    ASSERT_FALSE(refused) << bad;
    EXPECT_FALSE(refused.error().text.empty()) << bad;
  }
}
