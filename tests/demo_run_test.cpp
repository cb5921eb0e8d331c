// End to end: physdemo without a window, at a fixed step, checked through its state dump.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "demo_dump_reader.h"
#include "demo_fixture.h"

using namespace demo_dump;

class DemoRunTest : public DemoSceneTest {};

TEST_F(DemoRunTest, BoxScenePlacesTowersOfCubes) {
  const std::string dump = tempPath(testing::TempDir(), "demo_boxes.jsonl");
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

// The frame's parallel work is merged in the serial order: any number of threads gives the
// same run, to the bit.
TEST_F(DemoRunTest, ResultsAreTheSameForAnyNumberOfJobs) {
  const std::string dir = testing::TempDir();
  // The stable solver sweeps the colours of its rows on every thread: still the bits of one.
  // Its scenes: towers, a chain of joints on bodies of very different masses, a heap of spheres.
  const std::string scenes = std::string(SCENES_DIR) + "/";
  const std::string bridge = "--frames 200 --scene " + scenes + "chain_bridge.json";
  const std::string heap = "--frames 120 --scene " + scenes + "spheres_in_a_box.json";
  for (const std::string& scene :
       {std::string("--frames 300"), std::string("--frames 120 --boxes 1000"),
        std::string("--frames 300 --solver stable"),
        std::string("--frames 120 --boxes 1000 --solver stable"), bridge, heap}) {
    SCOPED_TRACE(scene);
    std::string dumps[4];
    const char* jobs[4] = {" --jobs 1", " --jobs 2", " --jobs 3", ""};
    for (int k = 0; k < 4; ++k) {
      const std::string path = tempPath(dir, "jobs" + std::to_string(k) + ".jsonl");
      ASSERT_EQ(runDemo(std::string(scene) + jobs[k], path), 0);
      std::ifstream in(path);
      dumps[k].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_FALSE(dumps[0].empty());
    EXPECT_EQ(dumps[0], dumps[1]);
    EXPECT_EQ(dumps[0], dumps[2]);
    EXPECT_EQ(dumps[0], dumps[3]);
  }
}
