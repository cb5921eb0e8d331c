// Bodies: the directory, integration and the differential write-back.
#include <gtest/gtest.h>

#include <cmath>

#include "physics_fixture.h"

using BodyTest = PhysicsWorldTest;

TEST_F(BodyTest, IndicesFollowFirstSightAndNeverMove) {
  // Pulling this object alone first gives it index 0. Its name sorts after "a", "b" and "c", so an
  // index taken from name order would have to move once those three arrive.
  addBody("late", {0, 0, 0});
  GameObject plain;  // no PhysicsComp: not simulated
  plain.name = "scenery";
  objects.AddObject(plain);
  physics.pullBodies(objects);
  ASSERT_TRUE(physics.hasBody("late"));
  EXPECT_FALSE(physics.hasBody("scenery"));
  EXPECT_EQ(physics.bodyIndex("late"), 0u);

  // The new names share indices 1 to 3 in an order the test leaves open; seen only catches two
  // names given the same one.
  for (const char* name : {"b", "a", "c"}) addBody(name, {1, 2, 3});
  physics.pullBodies(objects);
  EXPECT_EQ(physics.bodyIndex("late"), 0u);
  EXPECT_EQ(physics.Bodies().size(), 4u);
  std::vector<bool> seen(4, false);
  for (const char* name : {"b", "a", "c"}) {
    const unsigned i = physics.bodyIndex(name);
    // ASSERT, not EXPECT, for both bounds: i indexes seen, which has four entries.
    ASSERT_GE(i, 1u);
    ASSERT_LT(i, 4u);
    EXPECT_FALSE(seen[i]) << name;
    seen[i] = true;
    EXPECT_EQ(physics.Directory().NameOf(i), name);
  }
}

TEST_F(BodyTest, FreeBodyKeepsItsVelocities) {
  BodySetup setup;
  setup.name = "spinner";
  setup.linearVelocity = {1, -2, 0.5f};
  setup.angularVelocity = {0.3f, 2, -1};
  // Unequal moments with a spin off the principal axes: a gyroscopic term would change the angular
  // velocity even without torque, so the check below holds only while integration has no such
  // term.
  setup.inertia = Matrix::Identity();
  setup.inertia(0, 0) = 2;
  setup.inertia(1, 1) = 0.5f;
  setup.inertia(2, 2) = 3;
  addBody(setup);
  for (int i = 0; i < 30; ++i) step();
  ExpectNear(comp("spinner").linearVelocity, setup.linearVelocity, 1e-6f);
  ExpectNear(comp("spinner").angularVelocity, setup.angularVelocity, 1e-6f);
  ExpectNear(object("spinner").position, setup.linearVelocity * (30 * kDt), 1e-4f);
}

TEST_F(BodyTest, WriteBackKeepsChangesMadeBetweenPullAndPush) {
  addBody("dragged", {1, 1, 1});
  comp("dragged").linearVelocity = {0, 0, 6};
  // Pull, step and push are called one by one so that the test can edit the object between them.
  physics.pullBodies(objects);
  physics.stepWorld(0, kDt, {});
  // Another thread moves the object and changes its velocity while the step runs.
  object("dragged").position = {10, 20, 30};
  comp("dragged").linearVelocity = {3, 0, 6};
  physics.pushBodies(objects);
  // The push adds the step's own change, 6 * kDt in z, to what the object holds by then. x stays
  // 10 although the velocity there is now 3, because the step ran on the velocity pulled before
  // the edit.
  ExpectNear(object("dragged").position, {10, 20, 30 + 6 * kDt}, 1e-5f);
  ExpectNear(comp("dragged").linearVelocity, {3, 0, 6}, 1e-6f);
}

TEST_F(BodyTest, WriteBackOfALargeSceneReachesEveryObjectOnce) {
  // Enough bodies for the write-back to go in chunks, with objects that have no body among
  // them: each body's change must reach its own object exactly once.
  constexpr int kBodies = 5000;
  for (int i = 0; i < kBodies; ++i) {
    const std::string name = "cube" + std::to_string(i);
    addBody(name, {float(i), 0, 0});
    comp(name).linearVelocity = {0, float(i % 7), 0};
    // A bodiless object after every third cube keeps body numbers and object numbers from lining
    // up, so a write-back that mixes up the two shows.
    if (i % 3 == 0) {
      GameObject plain;
      plain.name = "plain" + std::to_string(i);
      objects.AddObject(plain);
    }
  }
  physics.pullBodies(objects);
  physics.stepWorld(0, kDt, {});
  // Only the even cubes are moved before the push; their z must survive, and the odd ones must
  // stay at 0.
  for (int i = 0; i < kBodies; i += 2) object("cube" + std::to_string(i)).position.z = 5;
  physics.pushBodies(objects);
  for (int i = 0; i < kBodies; ++i) {
    const std::string name = "cube" + std::to_string(i);
    ASSERT_NEAR(object(name).position.x, float(i), 1e-3f) << name;
    // The speeds tell a skipped or doubled write apart: cube 8 moves at 1, so it ends at kDt,
    // while a missed write leaves 0 and a second one gives 2 * kDt.
    ASSERT_NEAR(object(name).position.y, (i % 7) * kDt, 1e-5f) << name;
    ASSERT_EQ(object(name).position.z, i % 2 == 0 ? 5.0f : 0.0f) << name;
    ASSERT_EQ(comp(name).linearVelocity.y, float(i % 7)) << name;
  }
}

TEST_F(BodyTest, OrientationStaysUnitAndTurnsAboutTheWorldAxis) {
  BodySetup setup;
  setup.name = "top";
  setup.angularVelocity = {4, -7, 2.5f};
  const float h = std::sqrt(0.5f);
  // A quarter turn about x to start with: from the identity, turning on the left or on the right
  // of the orientation would give the same result.
  setup.orientation = Quaternion(h, Vector(h, 0, 0));
  addBody(setup);
  const int steps = 120;
  for (int i = 0; i < steps; ++i) {
    step();
    EXPECT_NEAR(body("top").orientation.Length(), 1.0f, 1e-6f);
  }
  // Each normalised first-order update is an exact turn of 2 atan(|w| dt / 2) about the fixed
  // world axis w, applied on the left of the orientation.
  const float w = Length(setup.angularVelocity);
  // The update adds a quaternion of length |w| dt / 2 at right angles to the unit orientation, so
  // normalising swings it by atan(|w| dt / 2). A quaternion holds half the angle of its rotation,
  // hence the 2 here and the angle / 2 below.
  const float angle = steps * 2 * std::atan(w * kDt / 2);
  const Quaternion turn(std::cos(angle / 2),
                        Normalized(setup.angularVelocity) * std::sin(angle / 2));
  const Quaternion expected = turn * setup.orientation;
  const Quaternion& actual = object("top").orientation;
  EXPECT_NEAR(actual.s, expected.s, 2e-4f);
  ExpectNear(actual.v, expected.v, 2e-4f);
}

TEST_F(BodyTest, OneGravityStepIsSemiImplicitEuler) {
  for (float mass : {1.0f, 0.25f, 40.0f}) {
    const std::string name = "m" + std::to_string(mass);
    addBody(name, {0, 10, 0}, mass);
    addGravity(name);
  }
  step();
  for (float mass : {1.0f, 0.25f, 40.0f}) {
    const std::string name = "m" + std::to_string(mass);
    const float v = -9.8f * kDt;
    EXPECT_NEAR(comp(name).linearVelocity.y, v, 1e-6f) << name;
    // The position moves with the velocity already updated in this step. Explicit Euler would use
    // the old velocity, zero, and leave the body at 10.
    EXPECT_NEAR(object(name).position.y, 10 + kDt * v, 1e-6f) << name;
  }
}

TEST_F(BodyTest, NonPositiveMassIsImmovable) {
  // Zero would divide to infinity, and -2 would give an inverse mass of -0.5, which moves a body
  // against its forces; both must end as exactly 0.
  for (float mass : {0.0f, -2.0f}) {
    const std::string name = "anchor" + std::to_string(mass);
    addBody(name, {0, 1, 0}, mass);
    addGravity(name);
    addBody("ball" + name, {0, 1.9f, 0});
    Contact c;  // the ball presses into the anchor from above
    c.nameA = name;
    c.nameB = "ball" + name;
    c.normal = {0, 1, 0};
    c.depth = 0.2f;
    c.pointB = {0, 1.4f, 0};
    c.pointA = c.pointB + c.depth * c.normal;
    comp("ball" + name).linearVelocity = {0, -3, 0};
    comp("ball" + name).angularVelocity = {0, 0, 0};
    step({c});
    const RigidBody& b = body(name);
    EXPECT_EQ(b.inverseMass, 0.0f);
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 3; ++col) EXPECT_EQ(b.inverseInertiaWorld(r, col), 0.0f);
    // Compared exactly: gravity and the contact both act on the anchor, and neither may shift it
    // by even a rounding error.
    EXPECT_EQ(object(name).position, Vector(0, 1, 0));
    EXPECT_EQ(comp(name).linearVelocity, Vector());
    EXPECT_GT(comp("ball" + name).linearVelocity.y, 0.0f) << "the contact still pushes the ball";
  }
}

TEST_F(BodyTest, ZeroInertiaElementInvertsToZero) {
  BodySetup setup;
  setup.name = "rod";
  // A plain 1 / 0 is infinity, which turns into NaN once multiplied by a zero. An inverse of 0
  // instead means that no torque turns the body about this axis.
  setup.inertia(0, 0) = 0;
  setup.inertia(1, 1) = 4;
  setup.inertia(2, 2) = 0.5f;
  addBody(setup);
  physics.pullBodies(objects);
  const Matrix& inv = body("rod").inverseInertiaWorld;
  EXPECT_EQ(inv(0, 0), 0.0f);
  EXPECT_FLOAT_EQ(inv(1, 1), 0.25f);
  EXPECT_FLOAT_EQ(inv(2, 2), 2.0f);
  EXPECT_FALSE(std::isnan(inv(0, 0)));
}

TEST_F(BodyTest, WorldInertiaFollowsTheOrientation) {
  BodySetup setup;
  setup.name = "turned";
  setup.inertia(0, 0) = 2;
  setup.inertia(1, 1) = 8;
  setup.inertia(2, 2) = 4;
  const float h = std::sqrt(0.5f);
  setup.orientation = Quaternion(h, Vector(0, 0, h));  // a quarter turn about z swaps x and y
  addBody(setup);
  physics.pullBodies(objects);
  const RigidBody& b = body("turned");
  // The moments 2 and 8 trade places in world axes, so their inverses do too: 1 / 8 about x and 1
  // / 2 about y. The 4 about z, the axis of the turn, stays.
  EXPECT_NEAR(worldInertia(b)(0, 0), 8, 1e-5f);
  EXPECT_NEAR(worldInertia(b)(1, 1), 2, 1e-5f);
  EXPECT_NEAR(b.inverseInertiaWorld(0, 0), 0.125f, 1e-6f);
  EXPECT_NEAR(b.inverseInertiaWorld(1, 1), 0.5f, 1e-6f);
  EXPECT_NEAR(b.inverseInertiaWorld(2, 2), 0.25f, 1e-6f);
}

TEST_F(BodyTest, VanishedObjectIsSkippedOnWriteBack) {
  addBody("gone", {0, 0, 0});
  addBody("stays", {0, 0, 0});
  comp("stays").linearVelocity = {1, 0, 0};
  physics.pullBodies(objects);
  physics.stepWorld(0, kDt, {});
  // Erased after the step, so the push meets a body whose object no longer exists.
  objects.objects.erase("gone");
  physics.pushBodies(objects);
  EXPECT_NEAR(object("stays").position.x, kDt, 1e-7f);
  step();  // the body record lives on without its object
  EXPECT_NEAR(object("stays").position.x, 2 * kDt, 1e-7f);
}

TEST(IntegrateBody, DampingAndInertiaSwitch) {
  struct Case {
    float damping;
    // When false, the torque counts directly as angular acceleration: 1 + 0.5 * 3 = 2.5 instead of
    // 1.375.
    bool useInertia;
    float expectedLinear;   // x velocity after the step
    float expectedAngular;  // z angular velocity after the step
  };
  // force (2, 0, 0), torque (0, 0, 3), inverse mass 0.5, inverse inertia 0.25 about z, dt 0.5.
  const Case cases[] = {
      {0, true, 1 + 0.5f * 0.5f * 2, 1 + 0.5f * 0.25f * 3},
      {1, true, (1 + 0.5f) * 0.5f, (1 + 0.375f) * 0.5f},
      {0, false, 1.5f, 1 + 0.5f * 3},
  };
  for (const Case& c : cases) {
    RigidBody b;
    Matrix inertia;
    inertia(2, 2) = 4;
    loadBody(b, {}, Quaternion(), {1, 0, 0}, {0, 0, 1}, 2, inertia);
    b.force = {2, 0, 0};
    b.torque = {0, 0, 3};
    // Damping scales the velocity after the force has been added: with damping 1 the factor is 1 -
    // 1 * 0.5, so x goes from 1 to 1.5 to 0.75. Scaling first would give 1.
    integrateBody(b, 0.5f, c.damping, c.useInertia);
    EXPECT_FLOAT_EQ(b.linearVelocity.x, c.expectedLinear) << c.damping << c.useInertia;
    EXPECT_FLOAT_EQ(b.angularVelocity.z, c.expectedAngular) << c.damping << c.useInertia;
    // The position uses the damped velocity: 0.5 * 0.75 = 0.375 in the second case.
    EXPECT_FLOAT_EQ(b.position.x, 0.5f * c.expectedLinear);
  }
}

TEST_F(BodyTest, WriteBackReachesItsObjectsWhileTheSceneGrowsAndGainsComponents) {
  addBody("first", {0, 0, 0});
  comp("first").linearVelocity = {0, 0, 6};
  GameObject plain;
  plain.name = "later simulated";
  objects.AddObject(plain);
  physics.pullBodies(objects);
  physics.stepWorld(0, kDt, {});
  // Enough new objects between pull and push to make the scene's table grow.
  for (int i = 0; i < 200; ++i) {
    GameObject extra;
    extra.name = "extra" + std::to_string(i);
    objects.AddObject(extra);
  }
  // The push must still find "first" after the table has grown, so nothing kept from the pull may
  // depend on where the table's entries lay.
  physics.pushBodies(objects);
  ExpectNear(object("first").position, {0, 0, 6 * kDt}, 1e-6f);

  // A component attached to an object already in the scene counts from the next pull on.
  PhysicsComp added;
  added.linearVelocity = {1, 0, 0};
  objects.GetObject("later simulated").AttachComponent(added);
  physics.pullBodies(objects);
  ASSERT_TRUE(physics.hasBody("later simulated"));
  // Second in line although its object was in the scene at the first pull: the index is given when
  // the body is first seen, not the object.
  EXPECT_EQ(physics.bodyIndex("later simulated"), 1u);
  physics.stepWorld(0, kDt, {});
  physics.pushBodies(objects);
  ExpectNear(object("later simulated").position, {kDt, 0, 0}, 1e-6f);
  // Two steps at speed 6 make 12 * kDt; the body that joined later has moved for one step only.
  ExpectNear(object("first").position, {0, 0, 12 * kDt}, 1e-6f);
}
