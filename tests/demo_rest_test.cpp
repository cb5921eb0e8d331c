// The demo scene left to itself for ten seconds at 60 frames per second: the bodies come to
// rest on the ground or on each other, and the ball joints hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "collision_manager.h"
#include "collision_shapes.h"
#include "demo_dump_reader.h"
#include "demo_fixture.h"
#include "model_comp.h"
#include "physics.h"
#include "scene_dump.h"
#include "system.h"

using namespace demo_dump;

namespace {

const char* const kBodies[] = {"obj1", "obj2", "obj3", "obj4", "obj7", "obj8"};

// How far p (world) lies inside the convex mesh of an object at the given pose: the smallest
// distance to the planes of its faces, negative outside.
float depthInside(const Mesh& mesh, const DumpedObject& pose, const Vector& p) {
  const Vector local = Rotate(Conjugate(Normalized(pose.orientation)), p - pose.position);
  float depth = 1e9f;
  for (uint32_t t = 0; t < mesh.tris.size(); ++t) {
    const Vector a = mesh.cornerPos(t, 0), b = mesh.cornerPos(t, 1), c = mesh.cornerPos(t, 2);
    const Vector n = Cross(b - a, c - a);
    if (Length(n) < 1e-8f) continue;
    depth = std::min(depth, Dot(Normalized(n), a - local));
  }
  return depth;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void expectJointsHold(const std::map<std::string, DumpedObject>& objects) {
  const char* joints[][2] = {{"obj1", "obj2"}, {"obj2", "obj8"}};
  for (const auto& j : joints) {
    const DumpedObject& a = objects.at(j[0]);
    const DumpedObject& b = objects.at(j[1]);
    const Vector gap = (a.position + Rotate(Normalized(a.orientation), Vector(2.5f, 0, 0))) -
                       (b.position + Rotate(Normalized(b.orientation), Vector(-2.5f, 0, 0)));
    EXPECT_LT(Length(gap), 0.05f) << j[0] << "-" << j[1];
  }
}

}  // namespace

// The scene is built in this process too, for the meshes and hull points of the bodies.
class DemoRestTest : public DemoSceneTest {
 protected:
  std::map<std::string, DumpedObject> state() {
    std::map<std::string, DumpedObject> out;
    for (const auto& [name, obj] : ObjectManager::GetInstance().objects) {
      DumpedObject& o = out[name];
      o.position = obj.position;
      o.orientation = obj.orientation;
      const auto* body = obj.GetComponentAs<PhysicsComp>("PhysicsComp");
      o.simulated = body != nullptr;
      o.linearVelocity = body->linearVelocity;
      o.angularVelocity = body->angularVelocity;
    }
    return out;
  }

  // Each body slow, in the ground by no more than a resting contact allows, inside no other
  // body and nowhere below the slab's top.
  void expectAtRest(const std::map<std::string, DumpedObject>& objects) {
    ObjectManager& scene = ObjectManager::GetInstance();
    for (const char* name : kBodies) {
      SCOPED_TRACE(name);
      ASSERT_EQ(objects.count(name), 1u);
      const DumpedObject& o = objects.at(name);
      ASSERT_TRUE(o.simulated);
      ASSERT_TRUE(std::isfinite(Length(o.position)) && std::isfinite(Length(o.linearVelocity)));
      EXPECT_LT(Length(o.linearVelocity), 0.05f);
      EXPECT_GT(o.position.y, 0.0f) << "below the slab's top";
      const auto* shape = scene.GetObject(name).GetComponentAs<CollisionComp>("CollisionComp");
      for (const Vector& h : shape->hullPoints) {
        const Vector p = Rotate(Normalized(o.orientation), h) + o.position;
        // A resting contact keeps a penetration of 1 % of the body's lever arm to it.
        const float allowance = 0.01f * Length(p - o.position);
        EXPECT_GT(p.y, -(allowance + 0.02f)) << "hull point sunk into the ground";
        for (const char* other : kBodies) {
          if (other == name) continue;
          const Mesh& mesh = scene.GetObject(other).GetComponentAs<ModelComp>("ModelComp")->mesh;
          EXPECT_LT(depthInside(mesh, objects.at(other), p), 0.05f) << "inside " << other;
        }
      }
    }
  }

  // The program's schedule on one thread: each frame the collision update, then the physics
  // step with that update's contacts, then the rendezvous.
  void runSchedule(int frames, bool stableSolver = false) {
    System& system = System::GetInstance();
    const double savedFrameTime = system.frameTime;
    system.frameTime = System::kFramePeriod;
    CollisionManager& collision = CollisionManager::GetInstance();
    collision.Reset();
    GameLogic::GetInstance().BuildScene();
    Physics physics;
    physics.SetStableSolver(stableSolver);
    collision.Rendezvous();
    for (int frame = 0; frame < frames; ++frame) {
      collision.Update();
      physics.Update();
      collision.Rendezvous();
      // Each step leaves its solver sound; the frame time is put back whatever it finds.
      if (const std::string fault = physics.validate(); !fault.empty()) {
        ADD_FAILURE() << "after frame " << frame << ": " << fault;
        break;
      }
    }
    system.frameTime = savedFrameTime;
  }
};

// The cone lands on its apex and balances there until rounding noise tips it over: with the
// friction at its apex holding the point still (as under the stable solver below) that takes
// about nine seconds, so the scene gets twenty here too.
TEST_F(DemoRestTest, SceneComesToRestInTheProgramsSchedule) {
  runSchedule(1200);
  const auto objects = state();
  ASSERT_EQ(objects.size(), 7u);
  expectAtRest(objects);
  expectJointsHold(objects);
  // obj7 came down the 25 units onto the slab (or onto a body resting on it).
  EXPECT_LT(objects.at("obj7").position.y, 3.0f);
}

// The stable solver brings the same scene to rest, and the carried impulses of bodies that lie
// still do not push them on. The cone standing on its base tips over under either solver; held
// better, it goes later here (after about nine seconds), so the scene gets twenty.
TEST_F(DemoRestTest, SceneComesToRestUnderTheStableSolver) {
  runSchedule(1200, true);
  const auto objects = state();
  ASSERT_EQ(objects.size(), 7u);
  expectAtRest(objects);
  expectJointsHold(objects);
  EXPECT_LT(objects.at("obj7").position.y, 3.0f);
}

// The threaded program at the fixed step gives, run after run, the dump of the same schedule
// run on one thread: the scene the test above finds at rest.
TEST_F(DemoRestTest, ProgramRunsAreReproducibleToTheBit) {
  const std::string dir = testing::TempDir();
  const std::string first = tempPath(dir, "rest_a.jsonl"), second = tempPath(dir, "rest_b.jsonl");
  ASSERT_EQ(runDemo("--frames 600", first), 0);
  ASSERT_EQ(runDemo("--frames 600", second), 0);
  runSchedule(600);
  const std::string own = tempPath(dir, "rest_own.jsonl");
  ASSERT_TRUE(WriteSceneDump(ObjectManager::GetInstance(), own));
  const std::string a = readFile(first);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, readFile(second));
  EXPECT_EQ(a, readFile(own));
}
