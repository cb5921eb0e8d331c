// The stable solver's contacts swept in lanes, several islands (or a colour's pairs) at once,
// give the bits of sweeping them one at a time, on scenes that reach every case of the batches:
// islands of unequal lengths, pairs of unequal contact counts, a lane left over, joints inside
// an island and between two, bodies without mass shared by islands, a pair met twice in the
// contact list, and a large island coloured.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "physics_fixture.h"

namespace {
constexpr float kG = 9.8f;

Matrix cubeInertia(float mass) {
  Matrix inertia;
  for (int i = 0; i < 3; ++i) inertia(i, i) = mass / 6;
  return inertia;
}

template <typename T>
std::string bitsOf(const T& value) {
  std::string bytes(sizeof(value), '\0');
  std::memcpy(bytes.data(), &value, sizeof(value));
  return bytes;
}

// A unit cube resting on what is under it: `corners` of its lower face's corners touch.
struct Support {
  std::string upper, lower;
  int corners;
};

class LaneWorld : public PhysicsWorldTest {
 public:
  using PhysicsWorldTest::addBody;
  using PhysicsWorldTest::addJoint;
  using PhysicsWorldTest::comp;
  using PhysicsWorldTest::object;
  using PhysicsWorldTest::physics;
  using PhysicsWorldTest::step;
  void TestBody() override {}

  // A cube of the given mass, slightly turned and moving (each differently, so that the rows
  // differ from box to box), with gravity, resting on `lower` with `corners` corners.
  void cube(const std::string& name, const Vector& at, const std::string& lower, int corners = 4,
            float mass = 1) {
    const int k = static_cast<int>(boxes.size());
    BodySetup box;
    box.name = name;
    box.position = at;
    box.orientation = Normalized(Quaternion(1, Vector(0.003f * (k % 5), 0.01f * (k % 7), 0, 0)));
    box.linearVelocity = {0.02f * (k % 3), 0, -0.015f * (k % 4), 0};
    box.angularVelocity = {0, 0.05f * (k % 5), 0.01f * (k % 2), 0};
    box.mass = mass;
    box.inertia = cubeInertia(mass);
    addBody(box);
    // Every third of its own surface: pairs of unequal friction.
    if (k % 3 == 1) comp(name).friction = 0.8f;
    addGravity(name, kG);
    boxes.push_back(name);
    supports.push_back({name, lower, corners});
  }
  // A tower of `height` cubes standing at (x, z) on the ground.
  void tower(const std::string& name, float x, float z, int height, int corners = 4) {
    for (int level = 0; level < height; ++level)
      cube(name + std::to_string(level), {x + 0.01f * level, 0.5f + 0.99f * level, z, 0},
           level == 0 ? Physics::kGroundName : name + std::to_string(level - 1),
           level == 0 ? 4 : corners - level % 2);
  }

  std::vector<Contact> contacts() {
    static const float kCorners[4][2] = {
        {-0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}, {0.5f, -0.5f}};
    std::vector<Contact> out;
    for (size_t i = 0; i < supports.size(); ++i) {
      const Support& s = supports[i];
      const GameObject& upper = object(s.upper);
      // Slightly tilted, each support its own way: no product in the rows is exact by chance.
      // Against the post, nearly along x: the other pair of tangents.
      const Vector normal = s.lower == "post"
                                ? Normalized(Vector(1, 0.3f, 0.1f * static_cast<float>(i % 2), 0))
                                : Normalized(Vector(0.01f * static_cast<float>(i % 3), 1,
                                                    -0.007f * static_cast<float>(i % 4), 0));
      const float top = s.lower == Physics::kGroundName ? 0 : object(s.lower).position.y + 0.5f;
      for (int k = 0; k < s.corners; ++k) {
        Contact& c = out.emplace_back();
        c.nameA = s.lower;
        c.nameB = s.upper;
        c.normal = normal;
        c.pointB = upper.position +
                   Rotate(upper.orientation, Vector(kCorners[k][0], -0.5f, kCorners[k][1], 0));
        c.depth = std::max(top - c.pointB.y, 0.0f);
        c.pointA = c.pointB + c.depth * c.normal;
      }
    }
    return out;
  }

  std::vector<std::string> boxes;
  std::vector<Support> supports;
};

struct LaneScene {
  const char* name;
  std::function<void(LaneWorld&)> build;
  uint32_t smallIsland = StableSolver::kSmallIsland;
  // Coloured: chunks of a single pair, so that the colours of a small scene are swept apart.
  size_t colourGrain = 64;
};

const LaneScene kScenes[] = {
    // Nine towers: full batches of four and of eight, and one island left alone.
    {"Towers",
     [](LaneWorld& w) {
       for (int t = 0; t < 9; ++t) w.tower("t" + std::to_string(t) + "_", 1.5f * t, 0, 4);
     }},
    // Towers of one to seven cubes, their pairs touching at two to four corners, two of them
    // leaning on a post without mass that both islands share.
    {"UnequalIslands",
     [](LaneWorld& w) {
       w.addBody("post", {0, -0.5f, 3, 0}, 0);
       for (int t = 0; t < 7; ++t)
         w.tower("u" + std::to_string(t) + "_", 1.5f * t, 1.5f * (t % 2), t + 1, 4 - t % 3);
       w.supports.push_back({"u0_0", "post", 1});
       w.supports.push_back({"u2_1", "post", 2});
     }},
    // A pyramid: each cube of a row rests on two of the row below, one island of branching
    // pairs, beside single cubes of different masses.
    {"Pile",
     [](LaneWorld& w) {
       for (int row = 0; row < 4; ++row)
         for (int k = 0; k + row < 4; ++k) {
           const std::string name = "p" + std::to_string(row) + std::to_string(k);
           const Vector at = {1.02f * k + 0.51f * row, 0.5f + 0.99f * row, 0, 0};
           if (row == 0) {
             w.cube(name, at, Physics::kGroundName);
           } else {
             w.cube(name, at, "p" + std::to_string(row - 1) + std::to_string(k), 2);
             w.supports.push_back({name, "p" + std::to_string(row - 1) + std::to_string(k + 1), 2});
           }
         }
       for (int k = 0; k < 5; ++k)
         w.cube("s" + std::to_string(k), {1.5f * k, 0.5f, 4, 0}, Physics::kGroundName, 4, 0.5f + k);
       // Sunk deeper than an overlap the correction closes alone.
       w.cube("deep", {-2, 0.4f, 4, 0}, Physics::kGroundName);
     }},
    // Joints inside a tower, between two towers, and from a cube to a body without mass.
    {"Joints",
     [](LaneWorld& w) {
       for (int t = 0; t < 6; ++t) w.tower("j" + std::to_string(t) + "_", 1.5f * t, 0, 3);
       w.addBody("hook", {9, 3, 0, 0}, 0);
       w.addJoint("j0_0", "j0_2", {0, 0.99f, 0, 0}, {0, -0.99f, 0, 0});
       w.addJoint("j2_2", "j3_2", {0.75f, 0, 0, 0}, {-0.75f, 0, 0, 0});
       w.addJoint("j5_2", "hook", {0, 0.5f, 0, 0}, {0, -0.51f, 0, 0});
     }},
    // A pair's contacts in two runs of the list, apart: the warm start matched in the list's
    // order after the rows are built, into the lanes' slots too.
    {"SplitPair",
     [](LaneWorld& w) {
       for (int t = 0; t < 9; ++t) w.tower("s" + std::to_string(t) + "_", 1.5f * t, 0, 4);
       w.supports.push_back({"s4_2", "s4_1", 2});
     }},
    // The towers again, every island coloured: a colour's pairs side by side.
    {"Coloured",
     [](LaneWorld& w) {
       for (int t = 0; t < 9; ++t) w.tower("c" + std::to_string(t) + "_", 1.5f * t, 0, 4);
       w.addJoint("c4_3", "c5_3", {0.75f, 0, 0, 0}, {-0.75f, 0, 0, 0});
     },
     0, 1},
};

void PrintTo(const LaneScene& scene, std::ostream* os) { *os << scene.name; }

class StableLanesTest : public testing::TestWithParam<std::tuple<LaneScene, int>> {};

TEST_P(StableLanesTest, LanesGiveTheBitsOfOneAtATime) {
  const LaneScene& scene = std::get<0>(GetParam());
  const int lanes = std::get<1>(GetParam());
  if (StableSolver::WidestLanes() < lanes) GTEST_SKIP() << lanes << " lanes do not run here";
  LaneWorld wide, single;
  for (LaneWorld* w : {&wide, &single}) {
    w->physics.SetStableSolver(true);
    w->physics.SetSleeping(false);
    w->addBody(Physics::kGroundName, {0, -5, 0, 0}, 0);
    scene.build(*w);
    w->physics.Stable().SetSmallIsland(scene.smallIsland);
    w->physics.Stable().SetColourGrain(scene.colourGrain);
  }
  wide.physics.Stable().SetLanes(lanes);
  single.physics.Stable().SetLanes(1);
  ASSERT_EQ(wide.physics.Stable().Lanes(), lanes);
  for (int s = 0; s < 60; ++s) {
    wide.step(wide.contacts());
    single.step(single.contacts());
  }
  for (const std::string& name : single.boxes) {
    SCOPED_TRACE(name);
    EXPECT_EQ(bitsOf(wide.object(name).position), bitsOf(single.object(name).position));
    EXPECT_EQ(bitsOf(wide.object(name).orientation), bitsOf(single.object(name).orientation));
    EXPECT_EQ(bitsOf(wide.comp(name).linearVelocity), bitsOf(single.comp(name).linearVelocity));
    EXPECT_EQ(bitsOf(wide.comp(name).angularVelocity), bitsOf(single.comp(name).angularVelocity));
  }
  const auto& a = wide.physics.Stable().Contacts();
  const auto& b = single.physics.Stable().Contacts();
  ASSERT_EQ(a.size(), b.size());
  ASSERT_FALSE(a.empty());
  for (size_t k = 0; k < a.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(bitsOf(a[k].normal), bitsOf(b[k].normal));
    EXPECT_EQ(bitsOf(a[k].friction1), bitsOf(b[k].friction1));
    EXPECT_EQ(bitsOf(a[k].friction2), bitsOf(b[k].friction2));
    EXPECT_EQ(bitsOf(a[k].twist), bitsOf(b[k].twist));
    EXPECT_EQ(bitsOf(a[k].correction), bitsOf(b[k].correction));
  }
  const auto& ja = wide.physics.Stable().Joints();
  const auto& jb = single.physics.Stable().Joints();
  ASSERT_EQ(ja.size(), jb.size());
  for (size_t k = 0; k < ja.size(); ++k) EXPECT_EQ(bitsOf(ja[k].impulse), bitsOf(jb[k].impulse));
  // The boxes moved and pressed on each other: the comparison is not one of untouched states.
  const std::string& last = single.boxes.back();
  EXPECT_NE(bitsOf(single.comp(last).angularVelocity), bitsOf(Vector()));
  float pressed = 0;
  for (const auto& c : b) pressed += c.normal;
  EXPECT_GT(pressed, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Scenes, StableLanesTest,
                         testing::Combine(testing::ValuesIn(kScenes), testing::Values(4, 8)),
                         [](const testing::TestParamInfo<StableLanesTest::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::to_string(std::get<1>(info.param));
                         });

// Widths not run here fall back to the widest that is; 1 sweeps one at a time.
TEST(StableLanesSetting, TakesTheWidthsThatRun) {
  StableSolver solver;
  const int widest = StableSolver::WidestLanes();
  EXPECT_TRUE(widest == 1 || widest == 4 || widest == 8);
  solver.SetLanes(1);
  EXPECT_EQ(solver.Lanes(), 1);
  solver.SetLanes(0);
  EXPECT_EQ(solver.Lanes(), widest);
  solver.SetLanes(64);
  EXPECT_EQ(solver.Lanes(), widest);
  solver.SetLanes(4);
  EXPECT_EQ(solver.Lanes(), std::min(4, widest));
}
}  // namespace
