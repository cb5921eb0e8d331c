// Dragging bodies with the mouse: the mouse ray, grabbing the nearest pick, the pull through
// the velocity spring and the jump to the target.
#include <cmath>

#include "collision_manager.h"
#include "collision_shapes.h"
#include "demo_fixture.h"
#include "model_comp.h"
#include "primitives.h"
#include "rigid_body.h"

namespace {

constexpr float kFov = 1.0471965f;
constexpr float kAspect = 4.0f / 3.0f;
constexpr float kDt = 1.0f / 60;
// Slopes of the view volume's sides: a ray through device point (x, y) runs along
// (x * kSlopeX, y * kSlopeY, -1) in eye space.
const float kSlopeY = std::tan(kFov / 2);
const float kSlopeX = kSlopeY * kAspect;

Vector nearly(const Vector& v) { return Vector(v.x, v.y, v.z, 0); }

void expectNear(const Vector& a, const Vector& b, float tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

}  // namespace

class MouseDragTest : public DemoSceneTest {
 protected:
  void SetUp() override {
    DemoSceneTest::SetUp();
    ObjectManager& scene = ObjectManager::GetInstance();
    // The eye at the origin looking along -z, with the program's projection.
    scene.camera.UpdateView();
    scene.inverseProjection = Matrix::InversePerspective(kFov, kAspect, 0.1f, 300);
    CollisionManager& collision = CollisionManager::GetInstance();
    collision.pickOn = true;
    collision.collisionOn = false;
    drainInbox("CollisionManager");
    collision.Update();  // publishes an empty pick list
  }

  // One frame as the program runs it: the drag on the main thread, then the collision
  // thread's pick pass with the ray the drag handed over.
  void frame(const Vector& mouse, bool down = true) {
    drag.updateDrag(down, mouse, kDt);
    CollisionManager::GetInstance().Update();
  }

  static GameObject& object(const char* name) {
    return ObjectManager::GetInstance().GetObject(name);
  }
  static PhysicsComp& body(const char* name) {
    return *object(name).GetComponentAs<PhysicsComp>("PhysicsComp");
  }
  static void box(const char* name, const Vector& position) {
    GameLogic::GetInstance().CreateObject(name, position, Vector(1.5f, 0.5f, 0.5f), GameLogic::kBox,
                                          Quaternion());
  }

  MouseDrag drag;
  const Vector centre{0, 0, 0, 0};
};

TEST_F(MouseDragTest, MouseRayRunsFromTheEyeThroughTheMousePoint) {
  const Vector mice[] = {{0, 0, 0}, {1, 1, 0}, {-1, 0.5f, 0}, {0.25f, -0.75f, 0}};
  for (const Vector& m : mice) {
    SCOPED_TRACE(testing::Message() << m);
    const PickRay ray = MouseRay(ObjectManager::GetInstance().camera,
                                 ObjectManager::GetInstance().inverseProjection, m);
    const Vector expected = Normalized(Vector(m.x * kSlopeX, m.y * kSlopeY, -1, 0));
    expectNear(ray.direction, expected, 1e-4f);
    EXPECT_NEAR(ray.direction.w, 0, 1e-6f);
    // The origin lies in front of the eye on the same line.
    EXPECT_LT(ray.origin.z, -0.09f);
    EXPECT_NEAR(Length(Cross(nearly(ray.origin), ray.direction)), 0, 1e-5f);
  }

  // A turned and moved camera: the ray through the centre runs along the view direction from
  // near the eye.
  Camera camera;
  camera.focus = Vector(5, 1, -2);
  camera.yaw = 1.2f;
  camera.pitch = -0.4f;
  camera.distance = 7;
  camera.UpdateView();
  const PickRay ray = MouseRay(camera, ObjectManager::GetInstance().inverseProjection, centre);
  const Vector eye = camera.InverseView() * Vector(0, 0, 0, 1);
  expectNear(ray.direction, -camera.view.GetRow(2), 1e-5f);
  EXPECT_NEAR(Length(Cross(nearly(ray.origin - eye), ray.direction)), 0, 1e-4f);
}

TEST_F(MouseDragTest, PullsTheGrabbedBodyThroughItsVelocity) {
  box("obj1", Vector(0, 0, -10));
  drag.usePhysics = true;
  frame(centre);  // the first ray reaches the collision thread
  EXPECT_FALSE(drag.dragging);
  frame(centre);
  ASSERT_TRUE(drag.dragging);
  EXPECT_EQ(drag.grabbed.objectName, "obj1");
  EXPECT_EQ(drag.plane.point, drag.grabbed.point);
  expectNear(drag.plane.normal, Vector(0, 0, 1), 1e-6f);

  // Still aimed at the grabbed point: the target is the body's position, so the pull only
  // damps, by 10 dt per frame.
  const Vector v0(1, 2, 3);
  body("obj1").linearVelocity = v0;
  const Vector moved(0.2f, 0.1f, 0, 0);
  frame(moved);
  expectNear(body("obj1").linearVelocity, v0 * (1 - 10 * kDt), 1e-4f);
  EXPECT_EQ(object("obj1").position, Vector(0, 0, -10));

  // Now the ray of the moved mouse: the target lies in the plane through the grabbed point
  // facing the camera, and the velocity is pulled towards it with stiffness 100.
  const float depth = -drag.grabbed.point.z;
  const Vector offset(0.2f * kSlopeX * depth, 0.1f * kSlopeY * depth, 0);
  const Vector v1 = body("obj1").linearVelocity;
  frame(moved);
  expectNear(body("obj1").linearVelocity, v1 * (1 - 10 * kDt) + offset * (100 * kDt), 1e-3f);
  EXPECT_EQ(object("obj1").position, Vector(0, 0, -10));  // only the physics step moves it

  // Releasing ends the drag; nothing is pulled any more.
  frame(moved, false);
  EXPECT_FALSE(drag.dragging);
  const Vector v2 = body("obj1").linearVelocity;
  frame(moved, false);
  EXPECT_EQ(body("obj1").linearVelocity, v2);
}

TEST_F(MouseDragTest, JumpsToTheTargetWithoutPhysics) {
  // Two cases: a simulated body with the spring switched off, and a body with no PhysicsComp.
  for (const bool withBody : {true, false}) {
    SCOPED_TRACE(withBody ? "usePhysics off" : "no PhysicsComp");
    SetUp();
    drag = MouseDrag();
    if (withBody) {
      box("obj1", Vector(0, 0, -10));
    } else {
      GameObject obj;
      obj.name = "obj1";
      ModelComp model;
      model.mesh = makeBox(1, 1, 1, 2, 2, 2);
      obj.AttachComponent(model);
      obj.AttachComponent(CollisionComp());
      CollisionManager::GetInstance().generateHull(obj);
      obj.position = Vector(0, 0, -10);
      ObjectManager::GetInstance().AddObject(obj);
      drag.usePhysics = true;
    }
    frame(centre);
    frame(centre);
    ASSERT_TRUE(drag.dragging);
    const Vector moved(-0.3f, 0.2f, 0, 0);
    frame(moved);
    frame(moved);
    const float depth = -drag.grabbed.point.z;
    expectNear(object("obj1").position,
               Vector(-0.3f * kSlopeX * depth, 0.2f * kSlopeY * depth, -10), 1e-3f);
    if (withBody) {
      EXPECT_EQ(body("obj1").linearVelocity, Vector());
    }
  }
}

TEST_F(MouseDragTest, GrabsNothingUntilAPickIsPublished) {
  box("obj1", Vector(0, 0, -10));
  const Vector sky(0.9f, 0.9f, 0, 0);
  for (int i = 0; i < 3; ++i) {
    frame(sky);
    EXPECT_FALSE(drag.dragging);
  }
  EXPECT_TRUE(CollisionManager::GetInstance().getPicks().empty());
  // The button stays down and the mouse comes onto the body: the drag starts with the first
  // frame that sees a published hit.
  frame(centre);
  EXPECT_FALSE(drag.dragging);  // the pick pass has only now seen the new ray
  frame(centre);
  EXPECT_TRUE(drag.dragging);
  EXPECT_EQ(drag.grabbed.objectName, "obj1");
}

// In camera mode the pick ray stands still while the collision thread keeps publishing its
// hits; entering drag mode with the button held must not grab from that old ray.
TEST_F(MouseDragTest, AfterCameraModeOnlyAPickWithTheCurrentRayGrabs) {
  box("obj1", Vector(0, 0, -10));
  const Vector sky(0.9f, 0.9f, 0, 0);
  frame(centre, false);  // hovering over the body in drag mode
  frame(centre, false);
  drag.leaveDragMode();  // camera mode: the collision thread still picks with the old ray
  for (int i = 0; i < 3; ++i) CollisionManager::GetInstance().Update();
  ASSERT_EQ(CollisionManager::GetInstance().getPicks().size(), 1u);

  // Back in drag mode with the button held, pointing at the sky.
  for (int i = 0; i < 3; ++i) {
    frame(sky);
    EXPECT_FALSE(drag.dragging) << "frame " << i;
  }
  // Onto the body: grabbed once a pick pass has run with the new ray.
  frame(centre);
  EXPECT_FALSE(drag.dragging);
  frame(centre);
  EXPECT_TRUE(drag.dragging);
  EXPECT_EQ(drag.grabbed.objectName, "obj1");
}

TEST_F(MouseDragTest, GrabsTheNearestBodyInFrontOfTheEye) {
  // Three bodies on the centre line: one behind the eye, a far one and a near one.
  box("behind", Vector(0, 0, 10));
  box("far", Vector(0, 0, -20));
  box("near", Vector(0, 0, -10));
  frame(centre);
  ASSERT_EQ(CollisionManager::GetInstance().getPicks().size(), 3u);
  frame(centre);
  ASSERT_TRUE(drag.dragging);
  EXPECT_EQ(drag.grabbed.objectName, "near");
  EXPECT_GT(drag.grabbed.t, 0);
}

TEST_F(MouseDragTest, PlaneMissesAreIgnored) {
  DragPlane plane{Vector(0, 0, 1), Vector(0, 0, -5)};
  Vector hit;
  // Parallel to the plane, and pointing away from it.
  EXPECT_FALSE(IntersectPlane(PickRay{Vector(1, 0, 0), Vector()}, plane, hit));
  EXPECT_FALSE(IntersectPlane(PickRay{Vector(0, 0, 1), Vector()}, plane, hit));
  ASSERT_TRUE(IntersectPlane(PickRay{Normalized(Vector(0, 1, -1)), Vector()}, plane, hit));
  expectNear(hit, Vector(0, 5, -5), 1e-5f);
  // The drag plane of a fresh drag has no normal: a pull finds no hit and changes nothing.
  box("obj1", Vector(0, 0, -10));
  drag.dragging = true;
  drag.grabbed.objectName = "obj1";
  drag.updateDrag(true, centre, kDt);
  EXPECT_EQ(body("obj1").linearVelocity, Vector());
  EXPECT_EQ(object("obj1").position, Vector(0, 0, -10));
}
