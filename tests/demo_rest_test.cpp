// The demo scene left to itself for ten seconds at 60 frames per second: the bodies come to
// rest on the ground or on each other, and the ball joints hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "collision_manager.h"
#include "collision_shapes.h"
#include "demo_dump_reader.h"
#include "demo_fixture.h"
#include "model_comp.h"
#include "physics.h"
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

  // Each named body slow, in the ground by no more than a resting contact allows, and inside
  // no other body.
  void expectAtRest(const std::map<std::string, DumpedObject>& objects,
                    const std::vector<const char*>& names) {
    ObjectManager& scene = ObjectManager::GetInstance();
    const DumpedObject& ground = objects.at("GROUND_PLANE");
    for (const char* name : names) {
      SCOPED_TRACE(name);
      const DumpedObject& o = objects.at(name);
      EXPECT_LT(Length(o.linearVelocity), 0.05f);
      const auto* shape = scene.GetObject(name).GetComponentAs<CollisionComp>("CollisionComp");
      for (const Vector& h : shape->hullPoints) {
        const Vector p = Rotate(Normalized(o.orientation), h) + o.position;
        // A resting contact keeps a penetration of 1 % of its two lever arms, and the
        // ground's arm reaches from the slab's centre, 5 below its top face: near the middle
        // of the slab that alone is 0.05 to 0.1. Deeper means the contact gave way.
        const float allowance = 0.01f * (Length(p - ground.position) + Length(p - o.position));
        EXPECT_GT(p.y, -(allowance + 0.02f)) << "hull point sunk into the ground";
        for (const char* other : kBodies) {
          if (other == name) continue;
          const Mesh& mesh = scene.GetObject(other).GetComponentAs<ModelComp>("ModelComp")->mesh;
          EXPECT_LT(depthInside(mesh, objects.at(other), p), 0.05f) << "inside " << other;
        }
      }
    }
  }
};

// One thread running the collision and physics updates in turn: the steps of the program's
// threads in a fixed order, so the outcome does not depend on thread timing. The jointed
// boxes start with their anchors 11 units apart and the joints close a third of that gap in
// the first step, which throws the chain far; where it lands is chaotic (this schedule
// throws it off the slab), so of the chain only the joints are checked here.
TEST_F(DemoRestTest, SceneComesToRestStepByStep) {
  System& system = System::GetInstance();
  const double savedFrameTime = system.frameTime;
  system.frameTime = System::kFramePeriod;
  GameLogic::GetInstance().BuildScene();
  CollisionManager& collision = CollisionManager::GetInstance();
  Physics physics;
  for (int frame = 0; frame < 600; ++frame) {
    collision.Update();
    physics.Update();
  }
  system.frameTime = savedFrameTime;
  const auto objects = state();
  expectAtRest(objects, {"obj3", "obj4", "obj7"});
  expectJointsHold(objects);
  // obj7 came down the 25 units onto the slab (or onto a body resting on it).
  EXPECT_LT(objects.at("obj7").position.y, 3.0f);
}

// The program itself, through its dump. Its three threads meet once per frame, but which
// contact list a physics step sees varies from run to run, and the chain of jointed boxes is
// thrown hard enough on its first steps that where it lands varies too (now and then off
// the slab's edge): so this run checks what holds in every run.
TEST_F(DemoRestTest, ProgramRunKeepsTheJointsAndLandsTheFallingBox) {
  const std::string dump = tempPath(testing::TempDir(), "demo_rest.jsonl");
  ASSERT_EQ(runDemo("--frames 600", dump), 0);
  const auto objects = readDump(dump);
  ASSERT_EQ(objects.size(), 7u);
  ASSERT_EQ(objects.count("GROUND_PLANE"), 1u);
  EXPECT_NEAR(objects.at("GROUND_PLANE").position.y, -5.0f, 1e-3f);
  for (const char* name : kBodies) {
    SCOPED_TRACE(name);
    ASSERT_EQ(objects.count(name), 1u);
    const DumpedObject& o = objects.at(name);
    ASSERT_TRUE(o.simulated);
    EXPECT_TRUE(std::isfinite(Length(o.position)) && std::isfinite(Length(o.linearVelocity)));
    EXPECT_NEAR(Normalized(o.orientation).Length(), 1.0f, 1e-4f);
    EXPECT_NEAR(o.orientation.Length(), 1.0f, 1e-3f);
  }
  expectJointsHold(objects);
  EXPECT_LT(objects.at("obj7").position.y, 3.0f);
  EXPECT_GT(objects.at("obj7").position.y, 0.3f);
}
