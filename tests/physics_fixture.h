// A private scene and Physics instance for physics tests: bodies are made from game objects
// the way the demo makes them, and stepped without the worker threads.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contact.h"
#include "object_manager.h"
#include "physics.h"

// Builds a small world for physics tests and steps it by hand. A body starts as a game object
// carrying a PhysicsComp in the scene, and forces and joints refer to it by name. A step pulls the
// scene into the solver's bodies, advances them, validates the solver and pushes the result back.
// Tests read that result through the game object or its component, while the solver's own body
// shows the state since the last pull.
class PhysicsWorldTest : public ::testing::Test {
 protected:
  static constexpr float kDt = 1.0f / 60.0f;

  struct BodySetup {
    std::string name;
    Vector position;
    float mass = 1;
    Vector linearVelocity;
    Vector angularVelocity;
    Matrix inertia;
    Quaternion orientation;
  };

  void addBody(const BodySetup& setup) {
    GameObject object;
    object.name = setup.name;
    object.position = setup.position;
    object.orientation = setup.orientation;
    PhysicsComp comp;
    comp.mass = setup.mass;
    comp.inertia = setup.inertia;
    comp.linearVelocity = setup.linearVelocity;
    comp.angularVelocity = setup.angularVelocity;
    object.AttachComponent(comp);
    // The component has to be attached by now, because the local object is given away here.
    objects.AddObject(std::move(object));
  }
  void addBody(const std::string& name, const Vector& position, float mass = 1) {
    BodySetup setup;
    setup.name = name;
    setup.position = position;
    setup.mass = mass;
    addBody(setup);
  }

  void addGravity(const std::string& name, float g = 9.8f) {
    auto gravity = std::make_unique<GravityForce>();
    gravity->obj = name;
    gravity->g = g;
    physics.AddForce(std::move(gravity));
  }

  void addJoint(const std::string& a, const std::string& b, const Vector& anchorA,
                const Vector& anchorB) {
    auto joint = std::make_unique<BallJointConstraint>();
    joint->objA = a;
    joint->objB = b;
    joint->anchorA = anchorA;
    joint->anchorB = anchorB;
    physics.AddConstraint(std::move(joint));
  }

  // Each step leaves the solver that ran it in a sound state.
  void step(const std::vector<Contact>& contacts = {}, float dt = kDt) {
    physics.pullBodies(objects);
    physics.stepWorld(0, dt, contacts);
    // A failed check returns from this function only: the push is skipped and the calling test
    // runs on.
    ASSERT_EQ(physics.validate(), "");
    physics.pushBodies(objects);
  }

  GameObject& object(const std::string& name) { return objects.GetObject(name); }
  PhysicsComp& comp(const std::string& name) {
    return *object(name).GetComponentAs<PhysicsComp>("PhysicsComp");
  }
  // The name needs a body from an earlier pullBodies; an object added since then is not in the
  // list yet.
  const RigidBody& body(const std::string& name) {
    return physics.Bodies()[physics.bodyIndex(name)];
  }

  ObjectManager objects;
  Physics physics;
};

inline void ExpectNear(const Vector& actual, const Vector& expected, float tolerance) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}
