// Resetting the demo: after the modules' Reset the rebuilt scene simulates to exactly the
// state a fresh start reaches in the same frames. And the scene controls of the panel:
// spawned bodies and the debug drawing that can be switched off and on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collision_manager.h"
#include "demo_fixture.h"
#include "physics.h"
#include "rigid_body.h"
#include "scene_dump.h"
#include "system.h"

namespace {

void send(const std::string& target, const std::string& name, const std::string& key,
          const ParamValue& value) {
  Event event("Test", target, name);
  event.SetParam(key, value);
  EventManager::GetInstance().SendEvent(event);
}

std::vector<Event> debugItems() {
  std::vector<Event> items;
  for (Event& e : EventManager::GetInstance().GetEvents("Graphics"))
    if (e.name == "DebugDraw") items.push_back(std::move(e));
  return items;
}

}  // namespace

class DemoResetTest : public DemoSceneTest {
 protected:
  void SetUp() override {
    DemoSceneTest::SetUp();
    savedFrameTime = System::GetInstance().frameTime;
    System::GetInstance().frameTime = System::kFramePeriod;
    resetModules();
  }
  void TearDown() override {
    resetModules();
    System::GetInstance().frameTime = savedFrameTime;
    DemoSceneTest::TearDown();
  }
  static void resetModules() {
    Physics::GetInstance().Reset();
    CollisionManager::GetInstance().Reset();
    ObjectManager::GetInstance().Reset();
  }
  // The frame loop's updates on one thread in the program's order: the rendezvous opens the
  // frame, then the collision update and the physics step with its contacts.
  static void run(int frames) {
    for (int i = 0; i < frames; ++i) {
      CollisionManager::GetInstance().Rendezvous();
      GameLogic::GetInstance().Update();
      CollisionManager::GetInstance().Update();
      Physics::GetInstance().Update();
      drainInbox("Graphics");
    }
  }

  double savedFrameTime = 0;
};

TEST_F(DemoResetTest, ResetSceneSimulatesLikeAFreshStart) {
  GameLogic& logic = GameLogic::GetInstance();
  ObjectManager& scene = ObjectManager::GetInstance();
  logic.Reset();
  const Vector startFocus = scene.camera.focus;
  // Long enough for the falling bodies to land: contacts, friction and the narrow phase's
  // caches take part.
  run(90);
  const std::string fresh = DumpScene(scene);
  ASSERT_GT(CollisionManager::GetInstance().getStats().contacts, 0u);

  // Everything a user may change before pressing reset.
  send("GameLogic", "Spawn", "shape", std::string("box"));
  send("CollisionManager", "Set", "doMultipleContacts", false);
  run(30);
  logic.cameraMode = false;
  scene.camera.focus = Vector(50, 0, 0, 0);
  send("GameLogic", "Spawn", "shape", std::string("sphere"));
  send("Physics", "AddForce", "type", std::string("GravityForce"));  // left in the inbox
  ASSERT_NE(DumpScene(scene), fresh);

  resetModules();
  logic.Reset();
  EXPECT_TRUE(logic.cameraMode);
  EXPECT_EQ(scene.camera.focus, startFocus);
  run(90);
  EXPECT_EQ(DumpScene(scene), fresh);
  EXPECT_EQ(Physics::GetInstance().Forces().size(), 6u) << "the gravity of the six bodies";
  EXPECT_EQ(scene.objects.count("spawn1"), 0u);
  EXPECT_EQ(log.Text().find("WARNING"), std::string::npos) << log.Text();
}

TEST_F(DemoResetTest, SpawnDropsABodyUnderGravityInFrontOfTheCamera) {
  GameLogic& logic = GameLogic::GetInstance();
  ObjectManager& scene = ObjectManager::GetInstance();
  logic.Reset();
  drainInbox("Physics");
  // The demo's eye sits at its focus, looking along -x turned by the yaw: 8 ahead, 2 above.
  const Vector eye = scene.camera.InverseView().GetColumn(3);
  Vector ahead = -scene.camera.InverseView().GetColumn(2);
  ahead.y = 0;
  const Vector expected = eye + 8 * Normalized(ahead) + Vector(0, 2, 0, 0);
  ASSERT_NEAR(Length(eye - scene.camera.focus), 0, 1e-4f);
  send("GameLogic", "Spawn", "shape", std::string("box"));
  send("GameLogic", "Spawn", "shape", std::string("sphere"));
  send("GameLogic", "Spawn", "shape", std::string("cone"));  // not offered: nothing
  logic.Update();
  ASSERT_EQ(scene.objects.size(), 9u);
  struct Expected {
    const char* name;
    float mass;
  };
  // Within one fetch the newest event comes first: the sphere is spawned before the box.
  for (const Expected e : {Expected{"spawn1", 0.5235988f}, Expected{"spawn2", 1.0f}}) {
    SCOPED_TRACE(e.name);
    ASSERT_EQ(scene.objects.count(e.name), 1u);
    const GameObject& body = scene.GetObject(e.name);
    EXPECT_LT(Length(body.position - expected), 1e-4f) << body.position;
    EXPECT_EQ(body.position.w, 0);
    EXPECT_NEAR(body.GetComponentAs<PhysicsComp>("PhysicsComp")->mass, e.mass, 1e-6f);
    EXPECT_TRUE(body.HasComponent("CollisionComp"));
  }
  size_t gravity = 0;
  for (const Event& e : EventManager::GetInstance().GetEvents("Physics"))
    gravity += e.name == "AddForce" && e.GetParam<std::string>("obj").rfind("spawn", 0) == 0;
  EXPECT_EQ(gravity, 2u);
  // A scene that holds the next name already gets the one after it.
  GameObject taken;
  taken.name = "spawn3";
  scene.AddObject(taken);
  logic.SpawnBody(GameLogic::kBox);
  EXPECT_EQ(scene.objects.count("spawn4"), 1u);
}

TEST_F(DemoResetTest, JointArmsWireBoxesAndContactLinesCanBeSwitched) {
  GameLogic& logic = GameLogic::GetInstance();
  logic.Reset();
  drainInbox("Graphics");
  logic.Update();
  EXPECT_EQ(debugItems().size(), 4u) << "the four joint arms";

  send("GameLogic", "Set", "jointArms", false);
  logic.Update();  // handles the event, then draws
  EXPECT_TRUE(debugItems().empty());

  send("GameLogic", "Set", "wireBoxes", true);
  logic.Update();
  const std::vector<Event> boxes = debugItems();
  ASSERT_EQ(boxes.size(), 7u) << "one per collision hull, the ground's too";
  bool sawObj1 = false;
  for (const Event& box : boxes) {
    EXPECT_EQ(box.GetParam<std::string>("type"), "wireBox");
    if (box.GetParam<Vector>("trans") != Vector(3, 2, 0, 0)) continue;
    sawObj1 = true;  // the 3 x 1 x 1 box obj1, centred on its position
    const Vector scale = box.GetParam<Vector>("scale");
    EXPECT_NEAR(scale.x, 3, 1e-5f);
    EXPECT_NEAR(scale.y, 1, 1e-5f);
    EXPECT_NEAR(scale.z, 1, 1e-5f);
  }
  EXPECT_TRUE(sawObj1);

  // Contact lines: the bodies on the ground after a while, drawn, then not, still found.
  send("GameLogic", "Set", "wireBoxes", false);
  CollisionManager& collision = CollisionManager::GetInstance();
  run(90);
  collision.Update();
  const size_t lines = debugItems().size();
  EXPECT_EQ(lines, collision.getStats().contacts);
  ASSERT_GT(lines, 0u);
  send("CollisionManager", "Set", "drawContacts", false);
  collision.Update();
  EXPECT_TRUE(debugItems().empty());
  EXPECT_GT(collision.getStats().contacts, 0u);
  EXPECT_FALSE(collision.getStats().drawContacts);
}

TEST_F(DemoResetTest, ResetAndSceneLoadsKeepTheSwitchesTheUserChose) {
  GameLogic& logic = GameLogic::GetInstance();
  Physics& physics = Physics::GetInstance();
  CollisionManager& collision = CollisionManager::GetInstance();
  logic.ForgetUserSettings();
  // A scene file that asks for the plain solver, single contacts and no sleeping.
  SceneDescription fileScene;
  fileScene.solver = "default";
  fileScene.multipleContacts = false;
  fileScene.sleeping = false;
  struct Case {
    const char* what;
    bool fromFile;
  } cases[] = {{"reset of the demo", false}, {"load of a scene file", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logic.KeepUserSetting("Physics", "warmStart", true);
    logic.KeepUserSetting("Physics", "sweeps", 25.0f);
    logic.KeepUserSetting("Physics", "sleeping", true);
    logic.KeepUserSetting("CollisionManager", "doMultipleContacts", true);
    logic.KeepUserSetting("CollisionManager", "drawContacts", false);
    if (c.fromFile) logic.SetStartScene(fileScene);
    resetModules();
    logic.Reset();
    run(1);
    EXPECT_TRUE(physics.lastStableOn);
    EXPECT_EQ(physics.lastSweeps, 25);
    EXPECT_TRUE(physics.lastSleepingOn);
    const CollisionStats stats = collision.getStats();
    EXPECT_TRUE(stats.doMultipleContacts);
    EXPECT_FALSE(stats.drawContacts);
  }
  // Without kept choices the scene's own settings hold again.
  logic.ForgetUserSettings();
  ASSERT_FALSE(fileScene.multipleContacts);
  resetModules();
  logic.Reset();
  run(1);
  EXPECT_FALSE(physics.lastStableOn);
  EXPECT_FALSE(physics.lastSleepingOn);
  EXPECT_FALSE(collision.getStats().doMultipleContacts);
  logic.ClearStartScene();
  EXPECT_EQ(log.Text().find("WARNING"), std::string::npos) << log.Text();
}

TEST_F(DemoResetTest, AThrownBodyLeavesTheEyeAlongTheViewAndHitsWhatItAimsAt) {
  GameLogic& logic = GameLogic::GetInstance();
  ObjectManager& scene = ObjectManager::GetInstance();
  // A crate hanging 25 units ahead of an eye that looks down at it from above and aside.
  SceneDescription aim;
  aim.ground = false;
  aim.camera.focus = Vector(0, 10, 0, 0);
  aim.camera.yaw = 0.7f;
  aim.camera.pitch = 0.35f;
  aim.camera.distance = 25;
  SceneObject crate;
  crate.name = "crate";
  crate.size = Vector(1, 1, 1, 0);
  crate.position = aim.camera.focus;
  crate.gravity = 0;
  aim.objects.push_back(crate);
  logic.SetStartScene(aim);
  logic.Reset();
  run(1);
  const Matrix eyeToWorld = scene.camera.InverseView();
  Vector forward = -eyeToWorld.GetColumn(2);
  forward.w = 0;
  const float savedSpeed = logic.throwSpeed;
  send("GameLogic", "Set", "throwSpeed", 500.0f);  // beyond the range: the fastest
  run(1);
  send("GameLogic", "Throw", "shape", std::string("sphere"));
  run(1);
  EXPECT_EQ(logic.throwSpeed, GameLogic::kMaxThrowSpeed);
  ASSERT_EQ(scene.objects.count("spawn1"), 1u);
  const auto velocity = [&](const std::string& name) {
    return scene.GetObject(name).GetComponentAs<PhysicsComp>("PhysicsComp")->linearVelocity;
  };
  EXPECT_NEAR(Length(velocity("spawn1")), GameLogic::kMaxThrowSpeed, 1.0f);
  EXPECT_GT(Dot(Normalized(velocity("spawn1")), forward), 0.999f);
  // It flies along the view (gravity bends it a little) and knocks the crate away.
  bool hit = false;
  for (int frame = 0; frame < 40 && !hit; ++frame) {
    run(1);
    hit = Length(velocity("crate")) > 1;
  }
  EXPECT_TRUE(hit) << "the sphere at " << scene.GetObject("spawn1").position;
  EXPECT_GT(Dot(velocity("crate"), forward), 0) << "pushed away from the eye";
  // A reset removes it as it removes the spawned bodies.
  resetModules();
  logic.Reset();
  EXPECT_EQ(scene.objects.count("spawn1"), 0u);
  logic.throwSpeed = savedSpeed;
  logic.ClearStartScene();
  EXPECT_EQ(log.Text().find("WARNING"), std::string::npos) << log.Text();
}
