// End to end: physdemo without a window, at a fixed step, checked through its state dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "collision_shapes.h"
#include "demo_fixture.h"
#include "model_comp.h"

namespace {

struct DumpedObject {
  Vector position;
  Quaternion orientation;
  bool simulated = false;
  Vector linearVelocity;
  Vector angularVelocity;
};

// Reads the numbers of one array field of a dump line.
std::vector<float> field(const std::string& line, const std::string& key) {
  std::vector<float> values;
  const auto at = line.find("\"" + key + "\":[");
  if (at == std::string::npos) return values;
  const char* p = line.c_str() + at + key.size() + 4;
  while (*p && *p != ']') {
    char* end = nullptr;
    values.push_back(std::strtof(p, &end));
    if (end == p) break;
    p = end;
    if (*p == ',') ++p;
  }
  return values;
}

std::map<std::string, DumpedObject> readDump(const std::string& path) {
  std::map<std::string, DumpedObject> objects;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const auto start = line.find("\"name\":\"") + 8;
    const std::string name = line.substr(start, line.find('"', start) - start);
    DumpedObject& o = objects[name];
    const auto p = field(line, "position"), q = field(line, "orientation");
    if (p.size() == 3) o.position = Vector(p[0], p[1], p[2]);
    if (q.size() == 4) o.orientation = Quaternion(q[0], Vector(q[1], q[2], q[3]));
    const auto v = field(line, "linearVelocity"), w = field(line, "angularVelocity");
    o.simulated = v.size() == 3 && w.size() == 3;
    if (o.simulated) {
      o.linearVelocity = Vector(v[0], v[1], v[2]);
      o.angularVelocity = Vector(w[0], w[1], w[2]);
    }
  }
  return objects;
}

// Runs physdemo headless at the fixed step; returns its exit status.
int runDemo(const std::string& arguments, const std::string& dumpPath) {
  std::remove(dumpPath.c_str());
  const std::string command = std::string(PHYSDEMO_PATH) + " --headless --fixed-step " +
                              arguments + " --dump " + dumpPath + " > " + dumpPath +
                              ".log 2>&1 < /dev/null";
  return std::system(command.c_str());
}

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
class DemoRunTest : public DemoSceneTest {};

TEST_F(DemoRunTest, DemoSceneComesToRest) {
  const std::string dump = testing::TempDir() + "demo_rest.jsonl";
  ASSERT_EQ(runDemo("--frames 600", dump), 0);
  const auto objects = readDump(dump);
  const char* bodies[] = {"obj1", "obj2", "obj3", "obj4", "obj7", "obj8"};
  ASSERT_EQ(objects.size(), 7u);
  ASSERT_EQ(objects.count("GROUND_PLANE"), 1u);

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
      EXPECT_GT(p.y, -0.05f) << "hull point below the ground's top face";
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

TEST_F(DemoRunTest, BoxScenePlacesTowersOfCubes) {
  const std::string dump = testing::TempDir() + "demo_boxes.jsonl";
  ASSERT_EQ(runDemo("--frames 1 --boxes 205", dump), 0);
  const auto objects = readDump(dump);
  ASSERT_EQ(objects.size(), 206u);
  EXPECT_EQ(objects.count("GROUND_PLANE"), 1u);
  EXPECT_EQ(objects.count("obj1"), 0u);
  for (int k = 0; k < 205; ++k) {
    const std::string name = "box" + std::to_string(k);
    SCOPED_TRACE(name);
    ASSERT_EQ(objects.count(name), 1u);
    const DumpedObject& o = objects.at(name);
    EXPECT_TRUE(o.simulated);
    // One step of gravity has passed: x and z as placed, y within a step's fall.
    EXPECT_NEAR(o.position.x, 1.5f * ((k % 10) - 4.5f), 1e-3f);
    EXPECT_NEAR(o.position.z, 1.5f * (((k / 10) % 10) - 4.5f), 1e-3f);
    EXPECT_NEAR(o.position.y, 0.5f + 1.02f * (k / 100), 0.01f);
  }
}

TEST_F(DemoRunTest, UnwritableDumpIsReportedAndTheRunStillEnds) {
  const std::string dir = testing::TempDir() + "no-such-dir/";
  const std::string dump = dir + "dump.jsonl";
  const std::string log = testing::TempDir() + "demo_unwritable.log";
  const std::string command = std::string(PHYSDEMO_PATH) +
                              " --headless --fixed-step --frames 2 --dump " + dump + " > " +
                              log + " 2>&1 < /dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("WARNING: scene_dump.cpp:"), std::string::npos) << text;
}
