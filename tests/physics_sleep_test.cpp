// Sleeping islands under the stable solver: two stacks of three cubes settle and fall asleep,
// each way of disturbing one stack wakes that stack alone, and a woken stack goes on from where
// it slept.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "collision_manager.h"
#include "demo_dump_reader.h"
#include "demo_fixture.h"
#include "event_manager.h"
#include "physics.h"
#include "rigid_body.h"
#include "system.h"

namespace {

constexpr int kStackHeight = 3;
const char* const kStacks[] = {"a", "b"};
constexpr float kStackX[] = {-4, 4};

std::string cube(const std::string& stack, int level) { return stack + std::to_string(level); }

}  // namespace

// The program's schedule on one thread: each frame the collision update, then the physics step
// with that update's contacts.
class SleepingTest : public DemoSceneTest {
 protected:
  void SetUp() override {
    DemoSceneTest::SetUp();
    System& system = System::GetInstance();
    savedFrameTime = system.frameTime;
    system.frameTime = System::kFramePeriod;
    CollisionManager& collision = CollisionManager::GetInstance();
    collision.Reset();
    collision.doMultipleContacts = true;
    collision.trueSpheres = true;
    GameLogic& logic = GameLogic::GetInstance();
    logic.CreateGroundPlane();
    const Quaternion identity;
    for (int s = 0; s < 2; ++s)
      for (int level = 0; level < kStackHeight; ++level) {
        const std::string name = cube(kStacks[s], level);
        logic.CreateObject(name, Vector(kStackX[s], 0.5f + 1.02f * level, 0, 0),
                           Vector(0.5f, 0.5f, 0.5f, 0), GameLogic::kBox, identity);
        addGravity(name);
      }
    physics.SetStableSolver(true);
    collision.Rendezvous();
  }
  void TearDown() override {
    System::GetInstance().frameTime = savedFrameTime;
    DemoSceneTest::TearDown();
  }

  void addGravity(const std::string& name) {
    Event force("GameLogic", "Physics", "AddForce");
    force.SetParam("type", std::string("GravityForce"));
    force.SetParam("obj", name);
    force.SetParam("g", kDemoGravity);
    EventManager::GetInstance().SendEvent(force);
  }

  void run(int frames) {
    CollisionManager& collision = CollisionManager::GetInstance();
    for (int frame = 0; frame < frames; ++frame) {
      collision.Update();
      physics.Update();
      ASSERT_EQ(physics.validate(), "") << "after frame " << frame;
      collision.Rendezvous();
      drainInbox("Graphics");
      drainInbox("GameLogic");
    }
  }

  static GameObject& object(const std::string& name) {
    return ObjectManager::GetInstance().GetObject(name);
  }
  static PhysicsComp& comp(const std::string& name) {
    return *object(name).GetComponentAs<PhysicsComp>("PhysicsComp");
  }
  static bool stackAsleep(const std::string& stack, bool asleep) {
    for (int level = 0; level < kStackHeight; ++level)
      if (comp(cube(stack, level)).asleep != asleep) return false;
    return true;
  }
  // Frames until both stacks sleep, or -1 after the limit.
  int runUntilAsleep(int limit) {
    for (int frame = 1; frame <= limit; ++frame) {
      run(1);
      if (stackAsleep("a", true) && stackAsleep("b", true)) return frame;
    }
    return -1;
  }

  struct Pose {
    Vector position;
    Quaternion orientation;
    bool operator==(const Pose&) const = default;
  };
  static std::vector<Pose> poses(const std::string& stack) {
    std::vector<Pose> out;
    for (int level = 0; level < kStackHeight; ++level) {
      const GameObject& o = object(cube(stack, level));
      out.push_back({o.position, o.orientation});
    }
    return out;
  }

  Physics physics;
  double savedFrameTime = 0;
};

// The stacks land 0.02 apart and settle within a few frames; half a second still later they
// sleep, and then lie where they fell asleep to the bit, and their pairs are no longer tested.
TEST_F(SleepingTest, SettledStacksFallAsleepWithinASecondAndStayPut) {
  const int frames = runUntilAsleep(60);
  ASSERT_GT(frames, 30) << "asleep before half a second";
  ASSERT_NE(frames, -1) << "not asleep after a second";
  const auto a = poses("a"), b = poses("b");
  run(120);
  EXPECT_TRUE(stackAsleep("a", true) && stackAsleep("b", true));
  EXPECT_EQ(poses("a"), a);
  EXPECT_EQ(poses("b"), b);
  for (const char* stack : kStacks)
    for (int level = 0; level < kStackHeight; ++level) {
      EXPECT_EQ(comp(cube(stack, level)).linearVelocity, Vector());
      EXPECT_EQ(comp(cube(stack, level)).angularVelocity, Vector());
    }
  EXPECT_EQ(CollisionManager::GetInstance().getStats().contacts, 0u);
  EXPECT_EQ(physics.lastAsleepCount, 2u * kStackHeight);
  EXPECT_EQ(physics.Stable().RowCount(), 0u);
}

// One way of disturbing stack a, and how many frames it may take to reach the stack.
struct WakeCause {
  const char* name;
  int frames;
  std::function<void(Physics&)> apply;
};

class SleepingWakeTest : public SleepingTest, public ::testing::WithParamInterface<WakeCause> {};

// Whatever wakes stack a wakes all of it and leaves stack b asleep where it was.
TEST_P(SleepingWakeTest, WakesTheDisturbedIslandAndOnlyIt) {
  ASSERT_NE(runUntilAsleep(60), -1);
  const auto b = poses("b");
  GetParam().apply(physics);
  int frames = 0;
  while (frames < GetParam().frames && !stackAsleep("a", false)) {
    run(1);
    ++frames;
  }
  EXPECT_TRUE(stackAsleep("a", false)) << "after " << frames << " frames";
  EXPECT_TRUE(stackAsleep("b", true));
  EXPECT_EQ(poses("b"), b);
}

namespace {
void sendToPhysics(Event event) { EventManager::GetInstance().SendEvent(std::move(event)); }
}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Causes, SleepingWakeTest,
    ::testing::Values(
        // A cube dropped onto the stack from just above it.
        WakeCause{"touch", 30,
                  [](Physics&) {
                    GameLogic& logic = GameLogic::GetInstance();
                    logic.CreateObject("falling", Vector(kStackX[0], 4.0f, 0, 0),
                                       Vector(0.5f, 0.5f, 0.5f, 0), GameLogic::kBox, Quaternion());
                    Event force("GameLogic", "Physics", "AddForce");
                    force.SetParam("type", std::string("GravityForce"));
                    force.SetParam("obj", std::string("falling"));
                    sendToPhysics(force);
                  }},
        // A sphere thrown from a camera that looks at the stack's middle from the side.
        WakeCause{"throw", 30,
                  [](Physics&) {
                    Camera& camera = ObjectManager::GetInstance().camera;
                    camera = Camera();
                    camera.focus = Vector(kStackX[0], 1.3f, 0, 0);
                    camera.distance = 10;
                    camera.UpdateView();
                    GameLogic::GetInstance().ThrowBody(GameLogic::kSphere);
                  }},
        // A kinematic box moving into the stack's lowest cube: it pushes and nothing pushes it.
        WakeCause{"kinematic", 30,
                  [](Physics&) {
                    GameLogic::GetInstance().CreateObject(
                        "pusher", Vector(kStackX[0] + 1.3f, 0.5f, 0, 0),
                        Vector(0.5f, 0.5f, 0.5f, 0), GameLogic::kBox, Quaternion());
                    ObjectManager& scene = ObjectManager::GetInstance();
                    std::lock_guard<std::mutex> guard(scene.lock);
                    PhysicsComp& pusher =
                        *scene.GetObject("pusher").GetComponentAs<PhysicsComp>("PhysicsComp");
                    pusher.motion = PhysicsComp::Motion::kKinematic;
                    pusher.linearVelocity = Vector(-1, 0, 0, 0);
                  }},
        // A new force on the middle cube, as an event.
        WakeCause{"force", 1,
                  [](Physics&) {
                    Event force("GameLogic", "Physics", "AddForce");
                    force.SetParam("type", std::string("GravityForce"));
                    force.SetParam("obj", cube("a", 1));
                    force.SetParam("dir", Vector(1, 0, 0, 0));
                    sendToPhysics(force);
                  }},
        // A force far too faint to move anything wakes the stack too: an event pushed it.
        WakeCause{"faint_force", 1,
                  [](Physics&) {
                    Event force("GameLogic", "Physics", "AddForce");
                    force.SetParam("type", std::string("GravityForce"));
                    force.SetParam("obj", cube("a", 0));
                    force.SetParam("g", 1e-4f);
                    sendToPhysics(force);
                  }},
        // A joint added between the top two cubes, as an event.
        WakeCause{"joint", 1,
                  [](Physics&) {
                    Event joint("GameLogic", "Physics", "AddConstraint");
                    joint.SetParam("type", std::string("BallJointConstraint"));
                    joint.SetParam("objA", cube("a", 1));
                    joint.SetParam("objB", cube("a", 2));
                    joint.SetParam("anchorA", Vector(0, 0.5f, 0, 0));
                    joint.SetParam("anchorB", Vector(0, -0.5f, 0, 0));
                    sendToPhysics(joint);
                  }},
        // The mouse drag: it sets the grabbed body's velocity under the scene lock.
        WakeCause{"drag", 1,
                  [](Physics&) {
                    ObjectManager& scene = ObjectManager::GetInstance();
                    std::lock_guard<std::mutex> guard(scene.lock);
                    scene.GetObject(cube("a", 2))
                        .GetComponentAs<PhysicsComp>("PhysicsComp")
                        ->linearVelocity = Vector(0.5f, 0, 0, 0);
                  }},
        // The top cube set down elsewhere from outside the step.
        WakeCause{"teleport", 1,
                  [](Physics&) {
                    ObjectManager& scene = ObjectManager::GetInstance();
                    std::lock_guard<std::mutex> guard(scene.lock);
                    scene.GetObject(cube("a", 2)).position += Vector(0, 0.5f, 0, 0);
                  }}),
    [](const ::testing::TestParamInfo<WakeCause>& info) { return std::string(info.param.name); });

// A stack woken by a push from outside goes on from the contacts it fell asleep with: it does
// not sink into itself or the ground for the frame its pairs were not tested in.
TEST_F(SleepingTest, WokenStackStandsOnTheContactsItSleptWith) {
  ASSERT_NE(runUntilAsleep(60), -1);
  const auto before = poses("a");
  {
    ObjectManager& scene = ObjectManager::GetInstance();
    std::lock_guard<std::mutex> guard(scene.lock);
    comp(cube("a", 0)).linearVelocity = Vector(0, 0, 1e-3f, 0);
  }
  run(1);
  ASSERT_TRUE(stackAsleep("a", false));
  const auto after = poses("a");
  for (int level = 0; level < kStackHeight; ++level)
    EXPECT_NEAR(after[level].position.y, before[level].position.y, 5e-4f) << level;
}

// Off, nothing sleeps; switched off while the stacks sleep, both wake at once and stand.
TEST_F(SleepingTest, SleepingOffKeepsEverythingAwake) {
  ASSERT_NE(runUntilAsleep(60), -1);
  const auto a = poses("a");
  Event off("InterfaceManager", "Physics", "Set");
  off.SetParam("sleeping", false);
  sendToPhysics(off);
  run(1);
  EXPECT_FALSE(physics.SleepingOn());
  EXPECT_TRUE(stackAsleep("a", false) && stackAsleep("b", false));
  for (int level = 0; level < kStackHeight; ++level)
    EXPECT_NEAR(poses("a")[level].position.y, a[level].position.y, 5e-4f) << level;
  run(120);
  EXPECT_TRUE(stackAsleep("a", false) && stackAsleep("b", false));
  EXPECT_EQ(physics.lastAsleepCount, 0u);
  EXPECT_GT(CollisionManager::GetInstance().getStats().contacts, 0u);
}

// The plain solver lets nothing sleep.
TEST_F(SleepingTest, PlainSolverNeverSleeps) {
  physics.SetStableSolver(false);
  run(120);
  EXPECT_TRUE(stackAsleep("a", false) && stackAsleep("b", false));
  EXPECT_EQ(physics.lastAsleepCount, 0u);
}

// The tower scene's two lowest layers fall asleep in their towers: the program gives the same
// dump whatever the number of workers.
TEST(SleepingProgram, DumpsAreTheSameForEveryNumberOfWorkers) {
  using namespace demo_dump;
  const std::string dir = testing::TempDir();
  std::string first;
  for (const char* jobs : {"1", "2", "3", "15"}) {
    SCOPED_TRACE(jobs);
    const std::string path = dir + "/sleep_jobs" + jobs + ".jsonl";
    ASSERT_EQ(runDemo(std::string("--boxes 200 --frames 150 --solver stable --jobs ") + jobs, path),
              0);
    std::ifstream in(path, std::ios::binary);
    const std::string dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(dump.empty());
    if (first.empty())
      first = dump;
    else
      EXPECT_EQ(dump, first);
  }
}
