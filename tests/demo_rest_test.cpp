// The demo scene left to itself: after ten seconds every body rests on the ground or on
// another body, and the ball joints hold.
#include <gtest/gtest.h>

#include <algorithm>

#include "collision_shapes.h"
#include "demo_dump_reader.h"
#include "demo_fixture.h"
#include "model_comp.h"

using namespace demo_dump;

namespace {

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

}  // namespace

// Builds the demo's bodies in this process to know their meshes and hull points.
class DemoRestTest : public DemoSceneTest {};

TEST_F(DemoRestTest, DemoSceneComesToRest) {
  const std::string dump = testing::TempDir() + "demo_rest.jsonl";
  ASSERT_EQ(runDemo("--frames 600", dump), 0);
  const auto objects = readDump(dump);
  const char* bodies[] = {"obj1", "obj2", "obj3", "obj4", "obj7", "obj8"};
  ASSERT_EQ(objects.size(), 7u);
  ASSERT_EQ(objects.count("GROUND_PLANE"), 1u);

  const DumpedObject& ground = objects.at("GROUND_PLANE");
  GameLogic::GetInstance().BuildScene();
  ObjectManager& scene = ObjectManager::GetInstance();
  for (const char* name : bodies) {
    SCOPED_TRACE(name);
    ASSERT_EQ(objects.count(name), 1u);
    const DumpedObject& o = objects.at(name);
    ASSERT_TRUE(o.simulated);
    EXPECT_LT(Length(o.linearVelocity), 0.05f);
    EXPECT_NEAR(Normalized(o.orientation).Length(), 1.0f, 1e-4f);

    const GameObject& built = scene.GetObject(name);
    const auto* shape = built.GetComponentAs<CollisionComp>("CollisionComp");
    for (const Vector& h : shape->hullPoints) {
      const Vector p = Rotate(Normalized(o.orientation), h) + o.position;
      // A resting contact keeps a penetration of 1 % of its two lever arms, and the ground's
      // arm reaches from the slab's centre, 5 below its top face: near the middle of the slab
      // that alone is 0.05 to 0.1. Deeper than that allowance means the contact gave way.
      const float allowance =
          0.01f * (Length(p - ground.position) + Length(p - o.position));
      EXPECT_GT(p.y, -(allowance + 0.02f)) << "hull point sunk into the ground";
      for (const char* other : bodies) {
        if (other == name) continue;
        const Mesh& mesh = scene.GetObject(other).GetComponentAs<ModelComp>("ModelComp")->mesh;
        EXPECT_LT(depthInside(mesh, objects.at(other), p), 0.05f) << "inside " << other;
      }
    }
  }
  // Both ball joints hold: the anchors 2.5 units out along x meet.
  const char* joints[][2] = {{"obj1", "obj2"}, {"obj2", "obj8"}};
  for (const auto& j : joints) {
    const DumpedObject& a = objects.at(j[0]);
    const DumpedObject& b = objects.at(j[1]);
    const Vector gap = (a.position + Rotate(Normalized(a.orientation), Vector(2.5f, 0, 0))) -
                       (b.position + Rotate(Normalized(b.orientation), Vector(-2.5f, 0, 0)));
    EXPECT_LT(Length(gap), 0.05f) << j[0] << "-" << j[1];
  }
  // obj7 came down the 25 units onto the slab (or onto a body resting on it).
  EXPECT_LT(objects.at("obj7").position.y, 3.0f);
  EXPECT_NEAR(objects.at("GROUND_PLANE").position.y, -5.0f, 1e-3f);
}

