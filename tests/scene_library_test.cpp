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
         EXPECT_NEAR(at("heavy10").y, 1.5f, 0.1f);
         EXPECT_NEAR(at("heavy10").x, at("light10").x, 0.1f);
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

class SceneLibrary : public DemoSceneTest, public testing::WithParamInterface<SceneCase> {
 protected:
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

}  // namespace

TEST_P(SceneLibrary, ShowsWhatItsDescriptionSays) {
  const SceneCase& c = GetParam();
  const auto scene =
      ReadSceneFile(std::string(c.built ? BUILT_SCENES_DIR : SCENES_DIR) + "/" + c.file);
  ASSERT_TRUE(scene) << scene.error().text;
  EXPECT_GT(scene->description.size(), 20u) << "the panel shows it";
  GameLogic& logic = GameLogic::GetInstance();
  // The stable solver, as a user would switch it on (the demo's file keeps the plain one).
  logic.KeepUserSetting("Physics", "warmStart", true);
  logic.SetStartScene(*scene);
  logic.Reset();
  std::function<void(int, int)> watch = c.watch;
  for (int frame = 1; frame <= c.frames; ++frame) {
    CollisionManager::GetInstance().Rendezvous();
    logic.Update();
    CollisionManager::GetInstance().Update();
    Physics::GetInstance().Update();
    drainInbox("Graphics");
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
  const auto rated = ParseSceneText(R"({"hz": 120, "substeps": 2})", "a.json");
  ASSERT_TRUE(rated) << rated.error().text;
  EXPECT_EQ(rated->hz, 120);
  EXPECT_EQ(rated->substeps, 2);
  const auto plain = ParseSceneText("{}", "b.json");
  EXPECT_FALSE(plain->hz || plain->substeps);
  for (const char* bad : {R"({"hz": 29})", R"({"hz": 241})", R"({"hz": 60.5})", R"({"hz": "60"})",
                          R"({"substeps": 0})", R"({"substeps": 9})"}) {
    const auto refused = ParseSceneText(bad, "c.json");
    ASSERT_FALSE(refused) << bad;
    EXPECT_FALSE(refused.error().text.empty()) << bad;
  }
}
