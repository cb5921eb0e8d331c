// Forces and the "AddForce" / "AddConstraint" messages.
#include <gtest/gtest.h>

#include <cmath>

#include "event_manager.h"
#include "physics_fixture.h"
#include "test_support.h"

namespace {
// Feeds force and constraint messages to the physics, directly or through the event queue, and
// checks what they leave behind. Some tests look at the stored lists, some at the force
// accumulators after a single apply, others at the velocities after whole steps. Accumulators can
// be read only after a pull, which fills the body list and clears them. The basic gravity message
// built here carries neither strength nor direction, so tests that need other values add them.
Event gravityEvent(const std::string& obj) {
  Event e("GameLogic", "Physics", "AddForce");
  e.SetParam("type", "GravityForce");
  e.SetParam("obj", obj);
  return e;
}
}  // namespace

class ForceTest : public PhysicsWorldTest {
 protected:
  // The event is taken by value so that a temporary can be passed and still have an address for
  // HandleEvent.
  void send(Event e) { physics.HandleEvent(&e); }
  // The acceleration one step gives a body at rest.
  Vector accelerationOf(const std::string& name) { return comp(name).linearVelocity * (1 / kDt); }
};

TEST_F(ForceTest, GravityMessages) {
  struct Case {
    const char* label;
    float mass;
    Vector acceleration;
    std::vector<Event> (*events)(const std::string& obj);
  };
  // Mass 1 and mass 7 expect the same acceleration, so the force has to grow with the mass.
  const Case cases[] = {
      {"default, mass 1",
       1,
       {0, -9.8f, 0},
       [](const std::string& o) { return std::vector<Event>{gravityEvent(o)}; }},
      {"default, mass 7",
       7,
       {0, -9.8f, 0},
       [](const std::string& o) { return std::vector<Event>{gravityEvent(o)}; }},
      {"g 0",
       3,
       {0, 0, 0},
       [](const std::string& o) {
         Event e = gravityEvent(o);
         e.SetParam("g", 0.0f);
         return std::vector<Event>{e};
       }},
      {"dir of length 2",
       2,
       {0, -19.6f, 0},
       [](const std::string& o) {
         Event e = gravityEvent(o);
         // The direction is not normalized: its length of 2 scales the default 9.8 to 19.6.
         e.SetParam("dir", Vector(0, -2, 0, 0));
         return std::vector<Event>{e};
       }},
      {"g and dir",
       1,
       {10, 0, 0},
       [](const std::string& o) {
         Event e = gravityEvent(o);
         e.SetParam("g", 10.0f);
         e.SetParam("dir", Vector(1, 0, 0, 0));
         return std::vector<Event>{e};
       }},
      {"two forces add",
       1,
       {0, -19.6f, 0},
       [](const std::string& o) {
         return std::vector<Event>{gravityEvent(o), gravityEvent(o)};
       }},
  };
  size_t forces = 0;
  for (const Case& c : cases) {
    // The label doubles as the object's name, so labels must differ. All bodies share one
    // position, which is harmless because the step gets no contacts.
    addBody(c.label, {0, 0, 0}, c.mass);
    for (Event e : c.events(c.label)) {
      send(e);
      ++forces;
    }
  }
  // Checked before stepping, so that a dropped message shows up as a wrong count and not as a
  // wrong acceleration.
  ASSERT_EQ(physics.Forces().size(), forces);
  step();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ExpectNear(accelerationOf(c.label), c.acceleration, 1e-4f);
  }
}

// The update applies the forces while the collision update still runs, ahead of the step:
// they act once a step either way, and a pull after them (which clears the accumulators)
// leaves them to the step. Both solvers.
TEST_F(ForceTest, ForcesAppliedAheadOfTheStepActOnce) {
  enum class Order { kInTheStep, kAhead, kAheadThenPulledAgain, kAheadTwice };
  for (const bool stable : {false, true}) {
    for (const Order order :
         {Order::kInTheStep, Order::kAhead, Order::kAheadThenPulledAgain, Order::kAheadTwice}) {
      SCOPED_TRACE(testing::Message()
                   << (stable ? "stable" : "plain") << " order " << static_cast<int>(order));
      // Every combination needs a world with one body and one gravity force; a force left from the
      // previous round would double the fall.
      physics.Reset();
      objects.objects.clear();
      physics.SetStableSolver(stable);
      addBody("falling", {0, 10, 0}, 3);
      addGravity("falling");
      for (int s = 0; s < 2; ++s) {
        physics.pullBodies(objects);
        if (order != Order::kInTheStep) physics.applyForces(0);
        if (order == Order::kAheadTwice) physics.applyForces(0);
        // This pull wipes what applyForces just added, so the step has to apply the forces itself.
        if (order == Order::kAheadThenPulledAgain) physics.pullBodies(objects);
        physics.stepWorld(0, kDt, {});
        physics.pushBodies(objects);
      }
      // Two steps of 9.8 / 60 give about -0.327. Forces counted twice would give -0.653, and
      // forces lost to the second pull would give 0.
      EXPECT_NEAR(comp("falling").linearVelocity.y, -2 * 9.8f * kDt, 1e-5f);
    }
  }
}

TEST_F(ForceTest, SpringPullsAndPushesAlongTheCentreLine) {
  struct Case {
    float distance;
    float force;  // on A along A->B: positive pulls A towards B
  };
  // Rest length 3, stiffness 4.
  const Case cases[] = {{3, 0}, {5, 2 * 4}, {1, -2 * 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    // The pairs of all cases stay in one scene, so the distance goes into the names to keep them
    // apart.
    const std::string a = "a" + std::to_string(c.distance), b = "b" + std::to_string(c.distance);
    addBody(a, {1, 0, 0}, 2);
    // The offset (0, 0.6, 0.8) has length 1, so the ends are exactly the given distance apart: 5
    // puts B at (0, 3, 4) from A.
    addBody(b, {1, c.distance * 0.6f, c.distance * 0.8f}, 4);
    Event e("GameLogic", "Physics", "AddForce");
    e.SetParam("type", "SpringForce");
    e.SetParam("objA", a);
    e.SetParam("objB", b);
    e.SetParam("L", 3.0f);
    e.SetParam("k", 4.0f);
    send(e);
    // Pulled anew for each case, to bring in the bodies just added and start from zero forces.
    physics.pullBodies(objects);
    // Only the spring just sent is applied. At distance 5 it is stretched by 2, so A gets 8 along
    // the line, that is (0, 4.8, 6.4), and B the opposite.
    physics.Forces().back()->apply(physics.Bodies(), physics.Directory(), 0);
    const Vector direction(0, 0.6f, 0.8f);
    ExpectNear(body(a).force, direction * c.force, 1e-5f);
    ExpectNear(body(b).force, direction * -c.force, 1e-5f);
    EXPECT_EQ(body(a).torque, Vector());
  }
}

TEST_F(ForceTest, SpringWithCoincidentEndsAddsNothing) {
  addBody("a", {2, 2, 2});
  addBody("b", {2, 2, 2});
  SpringForce spring;
  spring.objA = "a";
  spring.objB = "b";
  // The spring is compressed by its whole length, yet there is no direction to push in. Comparing
  // with zero also catches a NaN from dividing by the zero distance.
  spring.restLength = 1;
  spring.stiffness = 50;
  physics.pullBodies(objects);
  spring.apply(physics.Bodies(), physics.Directory(), 0);
  EXPECT_EQ(body("a").force, Vector());
  EXPECT_EQ(body("b").force, Vector());
}

TEST_F(ForceTest, ForcesOnObjectsWithoutBodiesAreInert) {
  addBody("real", {0, 0, 0});
  GameObject prop;  // exists, but is not simulated
  prop.name = "prop";
  objects.AddObject(prop);
  // Both messages are accepted although neither name has a body; the forces simply wait.
  send(gravityEvent("ghost"));
  send(gravityEvent("prop"));
  for (const char* other : {"ghost", "prop"}) {
    SpringForce spring;
    spring.objA = "real";
    spring.objB = other;
    spring.restLength = 0;
    spring.stiffness = 100;
    physics.pullBodies(objects);
    spring.apply(physics.Bodies(), physics.Directory(), 0);
    EXPECT_EQ(body("real").force, Vector()) << other;
  }
  step();
  EXPECT_EQ(comp("real").linearVelocity, Vector());
  // Neither the messages nor the prop without a PhysicsComp made a body.
  EXPECT_EQ(physics.Bodies().size(), 1u);

  // The force starts acting once its object has a body.
  addBody("ghost", {0, 5, 0});
  // The pull in this step gives the name a body, and the force stored earlier finds it. The fall
  // is that of one step, so nothing had built up while it waited.
  step();
  EXPECT_NEAR(comp("ghost").linearVelocity.y, -9.8f * kDt, 1e-6f);
}

TEST_F(ForceTest, UnknownTypesAndNamesChangeNothing) {
  std::vector<Event> events;
  for (const char* type : {"gravityforce", "Gravity", "BallJointConstraint", ""}) {
    Event e = gravityEvent("body");
    // The type set by the helper is removed first, leaving the one under test.
    e.params.erase("type");
    e.SetParam("type", type);
    events.push_back(e);
  }
  // The other parameters are complete, so only the type can be the reason for turning these down.
  for (const char* type : {"balljointconstraint", "GravityForce"}) {
    Event e("GameLogic", "Physics", "AddConstraint");
    e.SetParam("type", type);
    e.SetParam("objA", "body");
    e.SetParam("objB", "body");
    e.SetParam("anchorA", Vector());
    e.SetParam("anchorB", Vector());
    events.push_back(e);
  }
  Event renamed = gravityEvent("body");
  renamed.name = "addforce";
  events.push_back(renamed);
  Event other("GameLogic", "Physics", "Set");
  other.SetParam("pickOn", true);
  events.push_back(other);

  // The body exists, so a force accepted by mistake would also show in its velocity.
  addBody("body", {0, 0, 0});
  for (Event e : events) send(e);
  EXPECT_TRUE(physics.Forces().empty());
  EXPECT_TRUE(physics.Constraints().empty());
  step();
  EXPECT_EQ(comp("body").linearVelocity, Vector());
}

TEST_F(ForceTest, BallJointMessageKeepsItsAnchors) {
  Event e("GameLogic", "Physics", "AddConstraint");
  e.SetParam("type", "BallJointConstraint");
  e.SetParam("objA", "obj1");
  e.SetParam("objB", "obj2");
  e.SetParam("anchorA", Vector(2.5f, 0, 0, 0));
  e.SetParam("anchorB", Vector(-2.5f, 0, 0, 0));
  send(e);
  // Sending the same message again adds a second joint; equal constraints are not merged.
  send(e);
  ASSERT_EQ(physics.Constraints().size(), 2u);
  const auto* joint = dynamic_cast<const BallJointConstraint*>(physics.Constraints()[1].get());
  ASSERT_NE(joint, nullptr);
  EXPECT_EQ(joint->objA, "obj1");
  EXPECT_EQ(joint->objB, "obj2");
  EXPECT_EQ(joint->anchorA, Vector(2.5f, 0, 0, 0));
  EXPECT_EQ(joint->anchorB, Vector(-2.5f, 0, 0, 0));
}

TEST_F(ForceTest, EventsArriveNewestFirstAndMalformedOnesAreSkipped) {
  CapturedLog log;
  EventManager& events = EventManager::GetInstance();
  // The event manager is shared by the whole process, so its queue is emptied before the test
  // counts on it.
  events.GetEvents("Physics");  // nothing left over from elsewhere
  Event missing("GameLogic", "Physics", "AddForce");
  missing.SetParam("type", "GravityForce");  // no "obj"
  Event mistyped = gravityEvent("first");
  mistyped.params.erase("obj");
  // A number where a name is expected: the parameter is present but has the wrong type.
  mistyped.SetParam("obj", 3.0f);
  events.SendEvent(gravityEvent("first"));
  events.SendEvent(missing);
  events.SendEvent(mistyped);
  // The malformed events sit between two good ones, so processing has to carry on past them to
  // reach both.
  events.SendEvent(gravityEvent("second"));
  physics.ProcessEvents();
  ASSERT_EQ(physics.Forces().size(), 2u);
  const auto* newest = dynamic_cast<const GravityForce*>(physics.Forces()[0].get());
  const auto* oldest = dynamic_cast<const GravityForce*>(physics.Forces()[1].get());
  ASSERT_TRUE(newest && oldest);
  EXPECT_EQ(newest->obj, "second");
  EXPECT_EQ(oldest->obj, "first");
  EXPECT_NE(log.Text().find("WARNING"), std::string::npos) << log.Text();
}

TEST(Forces, RememberedBodiesFollowTheDirectoryTheyAreGiven) {
  // The same forces applied with directories that number the objects differently.
  BodyDirectory first, second;
  for (const char* name : {"a", "b"}) first.Insert(name);
  // Numbered in order of insertion, a and b are 0 and 1 in the first directory but 2 and 1 in the
  // second. The spring is then 2 long with the first and 4 with the second.
  for (const char* name : {"c", "b", "a"}) second.Insert(name);
  GravityForce gravity;
  gravity.obj = "a";
  SpringForce spring;
  spring.objA = "a";
  spring.objB = "b";
  spring.stiffness = 1;
  std::vector<RigidBody> bodies(3);
  bodies[1].position = Vector(0, 2, 0);
  bodies[2].position = Vector(0, 6, 0);
  for (RigidBody& b : bodies) b.mass = 1;
  // Going back to the first directory shows that indices remembered from the second are dropped as
  // well.
  for (const BodyDirectory* directory : {&first, &second, &first}) {
    // No pull happens here, so the accumulators are cleared by hand before each round.
    for (RigidBody& b : bodies) b.force = Vector();
    gravity.apply(bodies, *directory, 0);
    spring.apply(bodies, *directory, 0);
    const unsigned a = directory->IndexOf("a"), b = directory->IndexOf("b");
    const float stretch = Length(bodies[b].position - bodies[a].position);
    EXPECT_FLOAT_EQ(Length(bodies[b].force), stretch);
    // Gravity acts on a as well, so it is taken off to leave the spring's share.
    EXPECT_FLOAT_EQ(Length(bodies[a].force - Vector(0, -9.8f, 0)), stretch);
    // The three indices add up to 3, so this is the body neither force names: 3 - 0 - 1 = 2, then
    // 3 - 2 - 1 = 0. A stale index would put a force on it.
    EXPECT_EQ(bodies[3 - a - b].force, Vector());
  }
}
