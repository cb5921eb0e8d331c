// The demo scene: the objects and events its set-up produces, the per-frame joint arms, the
// render-mode and mode keys, and the camera steering.
#include <algorithm>
#include <cmath>
#include <vector>

#include "collision_manager.h"
#include "collision_shapes.h"
#include "demo_fixture.h"
#include "model_comp.h"
#include "physics.h"
#include "rigid_body.h"
#include "system.h"

namespace {

// GetEvents hands back one inbox with the newest event first, so walking it from the back puts the
// events in the order they were sent. The tests below rely on this when they compare the event at
// index i with the i-th expected one.
std::vector<Event> oldestFirst(std::deque<Event> events) {
  return std::vector<Event>(events.rbegin(), events.rend());
}

// What one body must look like right after set-up. Only the first three components of inertia are
// compared, as the diagonal of the body's inertia matrix.
struct ExpectedBody {
  const char* name;
  Vector position;
  float mass;
  Vector inertia;  // diagonal
};

// Masses and inertias worked out by hand from each body's dimensions.
const float kPi = 3.14159265f;
// Masses equal the volumes, except for the ground. For the 3 x 1 x 1 box, mass 3 gives 3 * (1 + 1)
// / 12 = 0.5 about x and 3 * (9 + 1) / 12 = 2.5 about y and z. The cone's mass is pi * 1.5^2 * 4 /
// 3 = 3 pi. Its centre of mass lies 1 unit from the half-way point, so that shift adds 1 * mass to
// the 0.9375 * mass across the axis, which makes 1.9375.
const ExpectedBody kExpected[] = {
    {"obj1", {3, 2, 0, 0}, 3.0f, {0.5f, 2.5f, 2.5f, 0}},
    {"obj2", {-3, 2, 0, 0}, 3.0f, {0.5f, 2.5f, 2.5f, 0}},
    // A solid cone (r 1.5, h 4) about the point half-way up its axis, which is y.
    {"obj3", {-2, 5, 4, 0}, 3 * kPi, {1.9375f * 3 * kPi, 0.675f * 3 * kPi, 1.9375f * 3 * kPi, 0}},
    {"obj4",
     {-3, 5, -4, 0},
     32 * kPi / 3,
     {(8.0f / 3) * 32 * kPi / 3, (8.0f / 3) * 32 * kPi / 3, (8.0f / 3) * 32 * kPi / 3, 0}},
    {"obj7", {3, 25, 8, 0}, 2.25f, {0.609375f, 0.84375f, 0.609375f, 0}},
    {"obj8", {-9, 2, 0, 0}, 3.0f, {0.5f, 2.5f, 2.5f, 0}},
    {"GROUND_PLANE", {0, -5, 0, 0}, 1e9f, {1, 1, 1, 0}},
};

}  // namespace

TEST_F(DemoSceneTest, BuildSceneCreatesTheGroundAndSixBodies) {
  GameLogic::GetInstance().BuildScene();
  ObjectManager& scene = ObjectManager::GetInstance();
  // Equal counts here and a hit for each name in the loop together prove that the scene holds no
  // other object.
  ASSERT_EQ(scene.objects.size(), std::size(kExpected));
  for (const ExpectedBody& e : kExpected) {
    SCOPED_TRACE(e.name);
    ASSERT_EQ(scene.objects.count(e.name), 1u);
    const GameObject& obj = scene.GetObject(e.name);
    EXPECT_EQ(obj.position, e.position);
    EXPECT_EQ(obj.orientation, Quaternion());
    const auto* body = obj.GetComponentAs<PhysicsComp>("PhysicsComp");
    ASSERT_NE(body, nullptr);
    // The tolerance scales with the mass, since a float cannot hold the ground's 1e9 to the
    // absolute error that suits a body of 2.25.
    EXPECT_NEAR(body->mass, e.mass, 1e-5f * e.mass);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(body->inertia(i, i), e.inertia[i], 1e-5f * e.inertia[i]) << "axis " << i;
    EXPECT_EQ(body->inertia(0, 1), 0.0f);
    EXPECT_EQ(body->linearVelocity, Vector());

    const auto* shape = obj.GetComponentAs<CollisionComp>("CollisionComp");
    ASSERT_NE(shape, nullptr);
    EXPECT_TRUE(shape->sphereReady);
    EXPECT_FALSE(shape->hullPoints.empty());
    // Bit 0 is set in both masks of every object, the ground's too, so any two of them share that
    // bit.
    EXPECT_EQ(shape->groupMask & 1u, 1u);
    EXPECT_EQ(shape->collideMask & 1u, 1u);
    // The ground is the one object that must not be pickable. The std::string makes this a
    // comparison of characters, not of pointers.
    EXPECT_EQ(shape->pickable, std::string(e.name) != "GROUND_PLANE");

    const auto* model = obj.GetComponentAs<ModelComp>("ModelComp");
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(model->mesh.textured);
    EXPECT_TRUE(model->mesh.colored);
    EXPECT_FALSE(model->mesh.buffersBuilt);  // no GL context here
  }
  EXPECT_TRUE(GameLogic::GetInstance().drag.usePhysics);
}

// Compares the bounding box of the mesh vertices in the object's own coordinates, so positions
// play no part. The ground's box ends at y = 5, which puts its top face at world height 0 because
// the object sits at y = -5.
TEST_F(DemoSceneTest, MeshesHaveTheBodiesExtents) {
  GameLogic::GetInstance().BuildScene();
  ObjectManager& scene = ObjectManager::GetInstance();
  struct Extent {
    const char* name;
    Vector low, high;
  };
  // Boxes are twice their half sizes, the sphere has radius 2, the cone is 4 high with radius
  // 1.5, and the ground's top face lies at the object's y + 5.
  const Extent extents[] = {
      {"obj1", {-1.5f, -0.5f, -0.5f}, {1.5f, 0.5f, 0.5f}},
      {"obj7", {-0.75f, -0.5f, -0.75f}, {0.75f, 0.5f, 0.75f}},
      {"obj4", {-2, -2, -2}, {2, 2, 2}},
      {"obj3", {-1.5f, -2, -1.5f}, {1.5f, 2, 1.5f}},
      {"GROUND_PLANE", {-50, -5, -50}, {50, 5, 50}},
  };
  for (const Extent& e : extents) {
    SCOPED_TRACE(e.name);
    const Mesh& mesh = scene.GetObject(e.name).GetComponentAs<ModelComp>("ModelComp")->mesh;
    // Starts as an inside-out box, so the first vertex replaces both corners whatever its
    // coordinates are.
    Vector low(1e9f, 1e9f, 1e9f), high(-1e9f, -1e9f, -1e9f);
    for (const Vertex& v : mesh.verts)
      for (int i = 0; i < 3; ++i) {
        low[i] = std::min(low[i], v.pos[i]);
        high[i] = std::max(high[i], v.pos[i]);
      }
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(low[i], e.low[i], 1e-4f) << "axis " << i;
      EXPECT_NEAR(high[i], e.high[i], 1e-4f) << "axis " << i;
    }
  }
}

TEST_F(DemoSceneTest, ConeStandsOnItsBaseWithTheApexDown) {
  GameLogic::GetInstance().BuildScene();
  const Mesh& cone =
      ObjectManager::GetInstance().GetObject("obj3").GetComponentAs<ModelComp>("ModelComp")->mesh;
  // Both maxima start at 0 and take in only vertices within 0.01 of the cone's ends at y = 2 and y
  // = -2. The radius is the distance from the y axis.
  float widestAtTop = 0, widestAtBottom = 0;
  for (const Vertex& v : cone.verts) {
    const float radius = std::hypot(v.pos[0], v.pos[2]);
    if (v.pos[1] > 1.99f) widestAtTop = std::max(widestAtTop, radius);
    if (v.pos[1] < -1.99f) widestAtBottom = std::max(widestAtBottom, radius);
  }
  EXPECT_NEAR(widestAtTop, 1.5f, 1e-4f);     // the base ring
  EXPECT_NEAR(widestAtBottom, 0.0f, 1e-4f);  // only the apex
}

TEST_F(DemoSceneTest, CreateObjectBakesTheOrientationIntoTheMesh) {
  // A quarter turn about z makes a long box stand upright.
  const float h = std::sqrt(0.5f);
  // The quaternion holds the cosine and sine of half the angle, and both are sqrt(0.5) for 90
  // degrees.
  GameLogic::GetInstance().CreateObject("tilted", Vector(1, 2, 3), Vector(1.5f, 0.5f, 0.5f),
                                        GameLogic::kBox, Quaternion(h, Vector(0, 0, h)));
  const GameObject& obj = ObjectManager::GetInstance().GetObject("tilted");
  // The turn has gone into the vertices, so the object must start at the identity. Keeping the
  // rotation here as well would turn the shape twice.
  EXPECT_EQ(obj.orientation, Quaternion());
  EXPECT_EQ(obj.position, Vector(1, 2, 3));
  float top = -1e9f;
  for (const Vertex& v : obj.GetComponentAs<ModelComp>("ModelComp")->mesh.verts)
    top = std::max(top, v.pos[1]);
  // The long half size, 1.5, now points up; an unrotated mesh would reach only 0.5.
  EXPECT_NEAR(top, 1.5f, 1e-5f);
  // Mass and inertia stay those of the unrotated box.
  EXPECT_NEAR(obj.GetComponentAs<PhysicsComp>("PhysicsComp")->inertia(0, 0), 0.5f, 1e-6f);
}

// Reads the events straight from the inboxes, before any Physics or CollisionManager update can
// take them.
TEST_F(DemoSceneTest, BuildScenePostsSwitchesGravityAndJoints) {
  GameLogic::GetInstance().BuildScene();
  EventManager& events = EventManager::GetInstance();

  const std::vector<Event> collision = oldestFirst(events.GetEvents("CollisionManager"));
  ASSERT_EQ(collision.size(), 1u);
  EXPECT_EQ(collision[0].name, "Set");
  for (const char* key : {"collisionOn", "pickOn", "doMultipleContacts"})
    EXPECT_TRUE(collision[0].GetParam<bool>(key)) << key;

  const std::vector<Event> physics = oldestFirst(events.GetEvents("Physics"));
  // Six gravity forces and two joints. The ground gets no force.
  ASSERT_EQ(physics.size(), 8u);
  const char* bodies[] = {"obj1", "obj2", "obj3", "obj4", "obj7", "obj8"};
  // Order matters here: the gravity events fill indices 0 to 5 in body order, and the joints
  // follow at 6 and 7.
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(bodies[i]);
    const Event& e = physics[i];
    EXPECT_EQ(e.sender, "GameLogic");
    EXPECT_EQ(e.name, "AddForce");
    EXPECT_EQ(e.GetParam<std::string>("type"), "GravityForce");
    EXPECT_EQ(e.GetParam<std::string>("obj"), bodies[i]);
    EXPECT_EQ(e.GetParam<float>("g"), 10.0f);
    // The event leaves the direction out, and Physics then falls back on straight down, as
    // FirstPhysicsUpdateTakesTheGravityAndTheJoints checks.
    EXPECT_FALSE(e.HasParam("dir"));
  }
  const char* joints[][2] = {{"obj1", "obj2"}, {"obj2", "obj8"}};
  for (int j = 0; j < 2; ++j) {
    const Event& e = physics[6 + j];
    EXPECT_EQ(e.name, "AddConstraint");
    EXPECT_EQ(e.GetParam<std::string>("type"), "BallJointConstraint");
    EXPECT_EQ(e.GetParam<std::string>("objA"), joints[j][0]);
    EXPECT_EQ(e.GetParam<std::string>("objB"), joints[j][1]);
    // Anchors are given in each body's own frame, so they turn with the body.
    EXPECT_EQ(e.GetParam<Vector>("anchorA"), Vector(2.5f, 0, 0, 0));
    EXPECT_EQ(e.GetParam<Vector>("anchorB"), Vector(-2.5f, 0, 0, 0));
  }
}

TEST_F(DemoSceneTest, InitPlacesTheCameraAndBuildsTheScene) {
  GameLogic& logic = GameLogic::GetInstance();
  // Both members are first moved off the values expected below, so the checks pass only if Init
  // sets them itself.
  logic.cameraMode = false;
  logic.moveSpeed = 1;
  logic.Init();
  const Camera& camera = ObjectManager::GetInstance().camera;
  EXPECT_EQ(camera.focus, Vector(5.3574f, 2.1208f, 1.2421f, 0));
  EXPECT_EQ(camera.yaw, 1.4625f);
  EXPECT_EQ(camera.pitch, 0.0f);
  // A distance this close to zero puts the eye practically at the focus, so turning the camera
  // looks around from one spot.
  EXPECT_EQ(camera.distance, 1e-7f);
  EXPECT_TRUE(logic.cameraMode);
  EXPECT_EQ(logic.moveSpeed, 5.0f);
  EXPECT_EQ(ObjectManager::GetInstance().objects.size(), 7u);
  logic.Shutdown();
}

TEST_F(DemoSceneTest, JointArmsAreFourLinesFromTheJointedBoxes) {
  GameLogic& logic = GameLogic::GetInstance();
  logic.BuildScene();
  ObjectManager& scene = ObjectManager::GetInstance();
  // A quarter turn of obj2 about y swings its arms onto the z axis.
  const float h = std::sqrt(0.5f);
  // This turn takes +x to -z. The blue arm of obj2, 2.5 along its own +x, therefore ends at z =
  // -2.5, and the red one at z = 2.5.
  scene.GetObject("obj2").orientation = Quaternion(h, Vector(0, h, 0));
  drainInbox("Graphics");

  // Fetching empties the inbox, so four lines in the second frame show that the arms are sent anew
  // by each Update.
  for (int frame = 0; frame < 2; ++frame) {
    logic.Update();
    const std::vector<Event> lines = oldestFirst(EventManager::GetInstance().GetEvents("Graphics"));
    ASSERT_EQ(lines.size(), 4u);
    struct Line {
      Vector a, b, color;
    };
    const Vector blue(0.1f, 0.1f, 1, 1), red(1, 0.1f, 0.1f, 1);
    const Line expected[] = {
        {{3, 2, 0}, {5.5f, 2, 0}, blue},
        {{-3, 2, 0}, {-3, 2, 2.5f}, red},
        {{-3, 2, 0}, {-3, 2, -2.5f}, blue},
        {{-9, 2, 0}, {-11.5f, 2, 0}, red},
    };
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(lines[i].name, "DebugDraw");
      EXPECT_EQ(lines[i].GetParam<std::string>("type"), "line");
      EXPECT_EQ(lines[i].GetParam<Vector>("color"), expected[i].color);
      // The line starts at the body's position unchanged and can be compared exactly. The far end
      // has gone through a rotation and needs a tolerance.
      EXPECT_EQ(lines[i].GetParam<Vector>("pointA"), expected[i].a);
      const Vector b = lines[i].GetParam<Vector>("pointB");
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(b[k], expected[i].b[k], 1e-5f);
    }
  }
}

TEST_F(DemoSceneTest, RenderModeKeyAndModeSwitchActOncePerPress) {
  GameLogic& logic = GameLogic::GetInstance();
  logic.BuildScene();
  // Counting also takes the events out of the inbox, so each call sees just those sent since the
  // last one.
  auto renderModeEvents = [] {
    int n = 0;
    for (const Event& e : EventManager::GetInstance().GetEvents("Graphics"))
      n += e.name == "renderMode";
    return n;
  };
  drainInbox("Graphics");

  // B held for five frames, released, then pressed and released between two frames.
  holdKey('B', true);
  // Summed over the frames, so a key that fired again while held would give more than 1.
  int sent = 0;
  for (int frame = 0; frame < 5; ++frame) {
    logic.Update();
    sent += renderModeEvents();
  }
  EXPECT_EQ(sent, 1);
  holdKey('B', false);
  logic.Update();
  EXPECT_EQ(renderModeEvents(), 0);
  // The key is already up when Update runs, so the press has to be remembered until then; looking
  // only at the current key state would miss it.
  holdKey('B', true);
  holdKey('B', false);
  logic.Update();
  EXPECT_EQ(renderModeEvents(), 1);

  // Space: held for three frames toggles once, a second press toggles back.
  holdKey(' ', true);
  for (int frame = 0; frame < 3; ++frame) logic.Update();
  EXPECT_FALSE(logic.cameraMode);
  holdKey(' ', false);
  logic.Update();
  EXPECT_FALSE(logic.cameraMode);
  holdKey(' ', true);
  logic.Update();
  EXPECT_TRUE(logic.cameraMode);
}

TEST_F(DemoSceneTest, LeavingDragModeEndsTheDrag) {
  GameLogic& logic = GameLogic::GetInstance();
  logic.BuildScene();
  logic.cameraMode = false;
  // The flag is set directly, with no body picked, since only its clearing matters here.
  logic.drag.dragging = true;
  holdKey(' ', true);
  logic.Update();
  EXPECT_TRUE(logic.cameraMode);
  EXPECT_FALSE(logic.drag.dragging);
}

// Drives cameraControl directly with a chosen time step instead of going through
// GameLogic::Update, starting from a camera with known angles and distance.
class CameraControlTest : public DemoSceneTest {
 protected:
  void SetUp() override {
    DemoSceneTest::SetUp();
    Camera& c = ObjectManager::GetInstance().camera;
    c.focus = Vector(1, 2, 3);
    c.yaw = 0.7f;
    c.pitch = 0.3f;
    c.distance = 10;
    // Has to follow the assignments, because the key test reads InverseView before its first
    // cameraControl call.
    c.UpdateView();
  }
  Camera& camera() { return ObjectManager::GetInstance().camera; }
  // With the default step, 60 frames make one second.
  void frames(int n, float dt = 1.0f / 60) {
    for (int i = 0; i < n; ++i) GameLogic::GetInstance().cameraControl(camera(), dt);
  }
};

TEST_F(CameraControlTest, KeysMoveTheFocusAlongTheViewAxes) {
  struct Case {
    char key;
    int column;  // of the inverse view: 0 right, 2 backward
    float sign;
  };
  const Case cases[] = {{'A', 0, -1}, {'D', 0, 1}, {'W', 2, -1}, {'S', 2, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.key);
    // Puts the camera back at its starting pose, so each key is measured on its own.
    SetUp();
    const Vector start = camera().focus;
    // Taken before moving. It stays valid for the whole run because the keys shift the focus
    // without turning the view.
    const Vector axis = camera().InverseView().GetColumn(k.column);
    holdKey(k.key, true);
    frames(60);
    holdKey(k.key, false);
    const Vector moved = camera().focus - start;
    // One second at 5 units per second, along the axis only (W and S climb with the view).
    EXPECT_NEAR(Dot(moved, axis), 5.0f * k.sign, 1e-3f);
    // What remains after removing the part along the axis is sideways drift, which must vanish.
    EXPECT_NEAR(Length(moved - axis * Dot(moved, axis)), 0.0f, 1e-4f);
    EXPECT_EQ(camera().yaw, 0.7f);
  }
}

TEST_F(CameraControlTest, LeftDragAcrossTheWindowTurnsSixRadians) {
  mouseAt(0, 300, true);
  frames(1);
  // The frame in which the button goes down only records where the drag starts, so the yaw stays
  // put.
  EXPECT_FLOAT_EQ(camera().yaw, 0.7f);
  // Visits pixels 100 to 700; the step to 799 follows after the loop.
  for (int x = 100; x <= 799; x += 100) {
    mouseAt(x, 300, true);
    frames(1);
  }
  mouseAt(799, 300, true);
  frames(1);
  // Pixel 0 to pixel 799 spans 2 - 2/800 in device coordinates, at 3 radians per unit.
  EXPECT_NEAR(camera().yaw, 0.7f - 3.0f * (2.0f - 2.0f / 800), 1e-4f);
  // The mouse stayed on row 300, so the pitch has no reason to change.
  EXPECT_NEAR(camera().pitch, 0.3f, 1e-6f);
  // Releasing keeps the angle; the next drag starts from it.
  mouseAt(799, 300, false);
  frames(1);
  // The pointer jumps from 799 to 400 as the button goes down. The drag must start at the new
  // pixel, otherwise the jump itself would turn the camera.
  mouseAt(400, 300, true);
  frames(1);
  EXPECT_NEAR(camera().yaw, 0.7f - 3.0f * (2.0f - 2.0f / 800), 1e-4f);
  mouseAt(400, 0, true);
  frames(1);
  // Up by 300 pixels = 1 unit: the pitch falls by 3 and is held just inside the pole.
  EXPECT_FLOAT_EQ(camera().pitch, -1.5707962513f);
}

TEST_F(CameraControlTest, RightDragZoomsFiveUnitsPerUnitOfTravel) {
  mouseAt(400, 450, false, true);
  frames(1);
  EXPECT_FLOAT_EQ(camera().distance, 10.0f);
  mouseAt(400, 150, false, true);  // up by one unit
  // From row 450 to row 150 is 300 pixels, half the window's height and so one unit: the distance
  // goes from 10 to 5.
  frames(1);
  EXPECT_NEAR(camera().distance, 5.0f, 1e-5f);
  mouseAt(400, 599, false, true);  // back down past the start: zooms out
  frames(1);
  // The two numbers are the device coordinates of the centres of rows 599 and 450. Their
  // difference of 0.49666667 times 5 gives about 12.4833, measured from where the drag began and
  // not from the turning point at row 150.
  EXPECT_NEAR(camera().distance, 10.0f + 5.0f * (0.99833333f - 0.50166667f), 1e-4f);
  EXPECT_EQ(camera().yaw, 0.7f);
}

TEST_F(DemoSceneTest, BoxSceneStacksUnitCubesInTowersOfTen) {
  GameLogic& logic = GameLogic::GetInstance();
  // 205 cubes fill two layers of 100 and put five more into a third.
  logic.BuildBoxScene(205);
  ObjectManager& scene = ObjectManager::GetInstance();
  ASSERT_EQ(scene.objects.size(), 206u);
  EXPECT_EQ(scene.objects.count("GROUND_PLANE"), 1u);
  struct Case {
    int k;
    Vector position;
  };
  // The grid runs along x first, then z; each hundred starts a layer 1.02 higher.
  const Case cases[] = {
      {0, {-6.75f, 0.5f, -6.75f}},    {9, {6.75f, 0.5f, -6.75f}},
      {10, {-6.75f, 0.5f, -5.25f}},   {99, {6.75f, 0.5f, 6.75f}},
      {100, {-6.75f, 1.52f, -6.75f}}, {123, {-2.25f, 1.52f, -3.75f}},
      {204, {-0.75f, 2.54f, -6.75f}},
  };
  // Cube 204, for example, has column 4, row 0 and layer 2: x = 1.5 * (4 - 4.5) = -0.75, z = 1.5 *
  // (0 - 4.5) = -6.75 and y = 0.5 + 2 * 1.02 = 2.54.
  for (const Case& c : cases) {
    const std::string name = "box" + std::to_string(c.k);
    SCOPED_TRACE(name);
    ASSERT_EQ(scene.objects.count(name), 1u);
    const GameObject& box = scene.GetObject(name);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(box.position[i], c.position[i], 1e-5f);
    const auto* body = box.GetComponentAs<PhysicsComp>("PhysicsComp");
    EXPECT_FLOAT_EQ(body->mass, 1.0f);
    // A unit cube of mass 1 has 1 * (1 + 1) / 12 = 1/6 about each axis.
    EXPECT_FLOAT_EQ(body->inertia(1, 1), 1.0f / 6);
    EXPECT_TRUE(box.GetComponentAs<CollisionComp>("CollisionComp")->pickable);
  }
  EXPECT_EQ(scene.objects.count("box205"), 0u);

  // One gravity force of 10 per cube, in order; no joints.
  const std::vector<Event> physics = oldestFirst(EventManager::GetInstance().GetEvents("Physics"));
  ASSERT_EQ(physics.size(), 205u);
  for (int k = 0; k < 205; ++k) {
    EXPECT_EQ(physics[k].name, "AddForce");
    EXPECT_EQ(physics[k].GetParam<std::string>("obj"), "box" + std::to_string(k));
    EXPECT_EQ(physics[k].GetParam<float>("g"), 10.0f);
  }
  EXPECT_EQ(EventManager::GetInstance().GetEvents("CollisionManager").size(), 1u);
  EXPECT_TRUE(logic.drag.usePhysics);

  // Without the jointed boxes there are no joint arms to draw, and a frame runs cleanly.
  drainInbox("Graphics");
  logic.Update();
  EXPECT_TRUE(EventManager::GetInstance().GetEvents("Graphics").empty());
}

TEST_F(DemoSceneTest, FirstPhysicsUpdateTakesTheGravityAndTheJoints) {
  System& system = System::GetInstance();
  const double savedFrameTime = system.frameTime;
  // The expected velocity and position below assume a step of exactly 1/60 second, so the measured
  // frame time must not be used.
  system.frameTime = System::kFramePeriod;
  GameLogic::GetInstance().BuildScene();
  // Contacts of the fresh scene replace any that an earlier test left published.
  CollisionManager::GetInstance().Update();
  // A fresh instance holds no forces or constraints of earlier tests; its first Update takes the
  // ones BuildScene left in the Physics inbox.
  Physics physics;
  physics.Update();
  // Restored before the first assertion, since a failing ASSERT leaves the test at once and would
  // carry the changed frame time into later tests.
  system.frameTime = savedFrameTime;

  std::vector<std::string> pulled;
  for (const auto& force : physics.Forces()) {
    const auto* gravity = dynamic_cast<const GravityForce*>(force.get());
    ASSERT_NE(gravity, nullptr);
    EXPECT_EQ(gravity->g, 10.0f);
    EXPECT_EQ(gravity->dir, Vector(0, -1, 0, 0));
    pulled.push_back(gravity->obj);
  }
  // Sorted because a fetch returns the newest event first, and the order in which the forces are
  // stored is not what this test checks.
  std::sort(pulled.begin(), pulled.end());
  EXPECT_EQ(pulled, (std::vector<std::string>{"obj1", "obj2", "obj3", "obj4", "obj7", "obj8"}));

  std::vector<std::string> joined;
  for (const auto& constraint : physics.Constraints()) {
    const auto* joint = dynamic_cast<const BallJointConstraint*>(constraint.get());
    ASSERT_NE(joint, nullptr);
    EXPECT_EQ(joint->anchorA, Vector(2.5f, 0, 0, 0));
    EXPECT_EQ(joint->anchorB, Vector(-2.5f, 0, 0, 0));
    joined.push_back(joint->objA + "-" + joint->objB);
  }
  std::sort(joined.begin(), joined.end());
  EXPECT_EQ(joined, (std::vector<std::string>{"obj1-obj2", "obj2-obj8"}));

  // obj7, high above everything, takes one free step of gravity 10; the ground stays put.
  ObjectManager& scene = ObjectManager::GetInstance();
  const auto& fall =
      scene.GetObject("obj7").GetComponentAs<PhysicsComp>("PhysicsComp")->linearVelocity;
  EXPECT_NEAR(fall.y, -10.0f / 60, 1e-5f);
  // The position moves with the velocity already updated in this step: 25 - (1/6) / 60, about
  // 24.9972. Moving with the old velocity would leave obj7 at 25.
  EXPECT_NEAR(scene.GetObject("obj7").position.y, 25 - (10.0f / 60) / 60, 1e-5f);
  EXPECT_EQ(scene.GetObject("GROUND_PLANE").position, Vector(0, -5, 0, 0));
}
