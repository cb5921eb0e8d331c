// Bodies found without names looked up in a step: a step whose contacts carry the objects'
// serials moves every body exactly as the same contacts found by name do, for both solvers, with
// objects that have no body among them; a joint finds its bodies once they are there.
#include <gtest/gtest.h>

#include <cstring>

#include "physics_fixture.h"

namespace {

class SerialLookupTest : public PhysicsWorldTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    physics.SetStableSolver(GetParam());
    // "wall" has no body: its contacts are dropped either way.
    GameObject wall;
    wall.name = "wall";
    wall.position = {2, 0.5f, 0, 0};
    objects.AddObject(std::move(wall));
    addBody(Physics::kGroundName, {0, -5, 0, 0}, 0);
    for (const char* name : {"low", "high"}) {
      BodySetup box;
      box.name = name;
      box.position = {0.1f, name[0] == 'l' ? 0.495f : 1.49f, 0, 0};
      for (int i = 0; i < 3; ++i) box.inertia(i, i) = 1.0f / 6;
      addBody(box);
      addGravity(name);
    }
  }
  // The corners of the lower face of `upper` on `lower`'s top face (or the ground's), serials
  // given or not.
  std::vector<Contact> contacts(bool serials) {
    std::vector<Contact> out;
    const auto face = [&](const std::string& lower, const std::string& upper) {
      const Vector at = object(upper).position;
      for (float x : {-0.5f, 0.5f})
        for (float z : {-0.5f, 0.5f}) {
          Contact& c = out.emplace_back();
          c.nameA = lower;
          c.nameB = upper;
          c.normal = {0, 1, 0, 0};
          c.pointB = at + Vector(x, -0.5f, z, 0);
          c.depth = 0.01f;
          c.pointA = c.pointB + c.depth * c.normal;
          if (serials) {
            c.serialA = object(lower).serial;
            c.serialB = object(upper).serial;
          }
        }
    };
    face(Physics::kGroundName, "low");
    face("low", "high");
    face("wall", "high");
    return out;
  }
};

TEST_P(SerialLookupTest, SerialsFindTheBodiesTheNamesFind) {
  std::vector<std::vector<RigidBody>> runs;
  for (const bool serials : {false, true}) {
    SCOPED_TRACE(serials ? "by serial" : "by name");
    objects.Reset();
    physics.Reset();
    SetUp();
    for (int s = 0; s < 5; ++s) step(contacts(serials));
    runs.push_back(physics.Bodies());
    // Every contact but the wall's made its rows.
    if (GetParam())
      EXPECT_EQ(physics.Stable().Contacts().size(), 8u);
    else
      EXPECT_EQ(physics.Solver().Rows().size(), 16u);
  }
  ASSERT_EQ(runs[0].size(), runs[1].size());
  for (size_t i = 0; i < runs[0].size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs[0][i].position, runs[1][i].position);
    EXPECT_EQ(runs[0][i].linearVelocity, runs[1][i].linearVelocity);
    EXPECT_EQ(runs[0][i].angularVelocity, runs[1][i].angularVelocity);
  }
}

INSTANTIATE_TEST_SUITE_P(Solvers, SerialLookupTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Stable" : "Default"; });

// A joint keeps where it found its bodies: one whose object had no body at first holds once it
// has one.
class JointLookupTest : public PhysicsWorldTest, public ::testing::WithParamInterface<bool> {
 protected:
  size_t jointRows() const {
    return GetParam() ? physics.Stable().Joints().size() : physics.Solver().Rows().size();
  }
};

TEST_P(JointLookupTest, FindsItsBodiesOnceTheyAreThere) {
  physics.SetStableSolver(GetParam());
  addBody("early", {0, 0, 0, 0});
  addJoint("early", "late", {0.5f, 0, 0, 0}, {-0.5f, 0, 0, 0});
  step();
  EXPECT_EQ(jointRows(), 0u);
  addBody("late", {1.2f, 0, 0, 0});
  step();
  EXPECT_EQ(jointRows(), 3u);
  EXPECT_LT(object("late").position.x, 1.2f);  // drawn towards its anchor
}

INSTANTIATE_TEST_SUITE_P(Solvers, JointLookupTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Stable" : "Default"; });

}  // namespace
