// The demonstration scene: its set-up through events and the ObjectManager, and each frame's
// joint arms, render-mode key, mode switch, camera steering and mouse drag. GameLogic is one
// class in two files: its controls from the interface are in game_logic_controls.cpp.
#include "game_logic.h"

#include <cstdio>
#include <iterator>
#include <mutex>

#include "camera.h"
#include "collision_manager.h"
#include "collision_shapes.h"
#include "engine_report.h"
#include "game_object.h"
#include "graphics.h"
#include "input_manager.h"
#include "model_comp.h"
#include "object_manager.h"
#include "orbit_steering.h"
#include "primitives.h"
#include "program_options.h"
#include "resource_manager.h"
#include "rigid_body.h"
#include "scene_dump.h"
#include "showcase_scene.h"
#include "system.h"

namespace {

constexpr float kPi = 3.1415927f;

// Each ball joint's objA arm in blue and its objB arm in red.
const Vector kArmColorA(0.1f, 0.1f, 1, 1);
const Vector kArmColorB(1, 0.1f, 0.1f, 1);
const GameLogic::JointArm kJointArms[] = {
    {"obj1", {2.5f, 0, 0, 0}, kArmColorA},
    {"obj2", {-2.5f, 0, 0, 0}, kArmColorB},
    {"obj2", {2.5f, 0, 0, 0}, kArmColorA},
    {"obj8", {-2.5f, 0, 0, 0}, kArmColorB},
};

struct Body {
  const char* objName;
  Vector position;
  Vector size;
  int shape;
};

const Body kBodies[] = {
    {"obj1", {3, 2, 0, 0}, {1.5f, 0.5f, 0.5f, 0}, GameLogic::kBox},
    {"obj2", {-3, 2, 0, 0}, {1.5f, 0.5f, 0.5f, 0}, GameLogic::kBox},
    {"obj3", {-2, 5, 4, 0}, {1.5f, 2.0f, 0, 0}, GameLogic::kCone},
    {"obj4", {-3, 5, -4, 0}, {2.0f, 0, 0, 0}, GameLogic::kSphere},
    {"obj7", {3, 25, 8, 0}, {0.75f, 0.5f, 0.75f, 0}, GameLogic::kBox},
    {"obj8", {-9, 2, 0, 0}, {1.5f, 0.5f, 0.5f, 0}, GameLogic::kBox},
};

// "GameLogic: grabbed NAME point X Y Z position X Y Z": where the drag took hold.
void logGrab(const PickHit& hit) {
  char text[160];
  std::snprintf(text, sizeof text, " point %.7g %.7g %.7g position %.7g %.7g %.7g", hit.point.x,
                hit.point.y, hit.point.z, hit.objectPosition.x, hit.objectPosition.y,
                hit.objectPosition.z);
  System::GetInstance().Log("GameLogic: grabbed " + hit.objectName + text);
}

Matrix diagonalInertia(float xx, float yy, float zz) {
  Matrix inertia;
  inertia(0, 0) = xx;
  inertia(1, 1) = yy;
  inertia(2, 2) = zz;
  return inertia;
}

}  // namespace

GameLogic::GameLogic() : Module<GameLogic>("GameLogic") {}

void GameLogic::Init() {
  cameraMode = true;
  RegisterAsClient();
  buildStartScene();
}

void GameLogic::Reset() {
  DiscardEvents();
  cameraMode = true;
  grip = OrbitGrip();
  drag = MouseDrag();
  jointArms.clear();
  spawnCount = 0;
  buildStartScene();
}

void GameLogic::buildStartScene() {
  moveSpeed = 5.0f;
  Camera& camera = ObjectManager::GetInstance().camera;
  const SceneCamera demoCamera;
  camera.focus = demoCamera.focus;
  camera.yaw = demoCamera.yaw;
  camera.UpdateView();
  // Without a window there is no GL context to hold buffers (headless runs, unit tests).
  buildBuffers = buildBuffers && System::GetInstance().Window() != nullptr;
  // The user's settings go out first: a module handles the events of one fetch newest first,
  // so these are handled after the scene's own and win over them.
  for (const UserSetting& setting : userSettings) {
    Event set = CreateEvent(setting.target, "Set");
    set.SetParam(setting.key, setting.value);
    SendEvent(set);
  }
  // A large scene is drawn lean (Graphics::kLeanDrawingBodies).
  const long bodies = builtIn == BuiltInScene::kTowers     ? towerCount
                      : builtIn == BuiltInScene::kShowcase ? 0
                      : startScene            ? static_cast<long>(startScene->objects.size())
                      : RunOptions().showcase ? 0
                                              : RunOptions().boxes;
  drawLean = bodies > static_cast<long>(Graphics::kLeanDrawingBodies);
  // A scene chosen in the panel replaces the scene of the command line.
  if (builtIn == BuiltInScene::kShowcase)
    showcase::BuildShowcaseScene(*this);
  else if (builtIn == BuiltInScene::kTowers)
    BuildBoxScene(towerCount);
  else if (startScene)
    BuildSceneFrom(*startScene);
  else if (RunOptions().showcase)
    showcase::BuildShowcaseScene(*this);
  else if (RunOptions().boxes >= 0)
    BuildBoxScene(RunOptions().boxes);
  else
    BuildScene();
  sceneCamera = camera;
  // The command line's solver over the scene file's; neither: Physics keeps its default.
  std::string solver = RunOptions().solver;
  // The scene's physics rate, unless the command line or the panel chose one.
  if (startScene && (startScene->hz || startScene->substeps) && !RunOptions().rateGiven &&
      !rateChosen) {
    System& system = System::GetInstance();
    system.RequestRate(startScene->hz.value_or(StepPacer::kDefaultHz),
                       startScene->substeps.value_or(1));
    system.ApplyRate();
  }
  if (solver.empty() && startScene) solver = startScene->solver;
  if (startScene) {
    Event set = CreateEvent("Physics", "Set");
    set.SetParam("sleeping", startScene->sleeping);
    if (startScene->sweeps) set.SetParam("sweeps", static_cast<float>(*startScene->sweeps));
    SendEvent(set);
  }
  if (!solver.empty()) {
    Event set = CreateEvent("Physics", "Set");
    set.SetParam("warmStart", solver == "stable");
    SendEvent(set);
    // The stable solver's quality settings take spheres as spheres and hulls by their true
    // features.
    Event spheres = CreateEvent("CollisionManager", "Set");
    spheres.SetParam("trueSpheres", solver == "stable");
    spheres.SetParam("cellGrid", solver == "stable");
    spheres.SetParam("reducedHulls", solver == "stable");
    SendEvent(spheres);
  }
}

void GameLogic::KeepUserSetting(const std::string& target, const std::string& key,
                                const ParamValue& value) {
  for (UserSetting& setting : userSettings)
    if (setting.target == target && setting.key == key) {
      setting.value = value;
      return;
    }
  userSettings.push_back({target, key, value});
}

void GameLogic::sendCollisionSettings(bool multipleContacts) {
  Event set = CreateEvent("CollisionManager", "Set");
  set.SetParam("collisionOn", true);
  set.SetParam("pickOn", true);
  set.SetParam("doMultipleContacts", multipleContacts);
  SendEvent(set);
}

void GameLogic::sendGravity(const std::string& objName, float g) {
  Event force = CreateEvent("Physics", "AddForce");
  force.SetParam("type", "GravityForce");
  force.SetParam("obj", objName);
  force.SetParam("g", g);
  SendEvent(force);
}

void GameLogic::sendBallJoint(const std::string& objA, const std::string& objB,
                              const Vector& anchorA, const Vector& anchorB) {
  Event constraint = CreateEvent("Physics", "AddConstraint");
  constraint.SetParam("type", "BallJointConstraint");
  constraint.SetParam("objA", objA);
  constraint.SetParam("objB", objB);
  constraint.SetParam("anchorA", anchorA);
  constraint.SetParam("anchorB", anchorB);
  SendEvent(constraint);
}

// A collision shape in group 1 that collides with group 1, built from the object's model.
void GameLogic::attachCollisionShape(GameObject& obj, bool pickable) {
  CollisionComp shapeComp;
  shapeComp.groupMask |= 1;
  shapeComp.collideMask |= 1;
  shapeComp.pickable = pickable;
  obj.AttachComponent(shapeComp);
  CollisionManager& collision = CollisionManager::GetInstance();
  collision.generateBoundingSphere(obj);
  collision.generateHull(obj);
}

void GameLogic::BuildScene() {
  sendCollisionSettings();

  CreateGroundPlane();
  const Quaternion identity;
  for (const Body& b : kBodies) CreateObject(b.objName, b.position, b.size, b.shape, identity);

  for (const Body& b : kBodies) sendGravity(b.objName);

  const char* joints[][2] = {{"obj1", "obj2"}, {"obj2", "obj8"}};
  for (const auto& joint : joints)
    sendBallJoint(joint[0], joint[1], Vector(2.5f, 0, 0, 0), Vector(-2.5f, 0, 0, 0));
  jointArms.assign(std::begin(kJointArms), std::end(kJointArms));
  drag.usePhysics = true;
}

void GameLogic::BuildSceneFrom(const SceneDescription& scene) {
  Camera& camera = ObjectManager::GetInstance().camera;
  camera.focus = scene.camera.focus;
  camera.yaw = scene.camera.yaw;
  camera.pitch = scene.camera.pitch;
  camera.distance = scene.camera.distance;
  camera.UpdateView();

  sendCollisionSettings(scene.multipleContacts);
  if (scene.ground) CreateGroundPlane();
  for (const SceneObject& o : scene.objects) createSceneObject(o);

  // The same order of events as the built-in scene: gravity first, then the others.
  for (const SceneObject& o : scene.objects)
    if (o.gravity != 0 && o.motion == SceneMotion::kDynamic) sendGravity(o.name, o.gravity);
  for (const SceneSpring& s : scene.springs) {
    Event force = CreateEvent("Physics", "AddForce");
    force.SetParam("type", "SpringForce");
    force.SetParam("objA", s.objA);
    force.SetParam("objB", s.objB);
    force.SetParam("L", s.restLength);
    force.SetParam("k", s.stiffness);
    SendEvent(force);
  }
  jointArms.clear();
  for (const SceneJoint& j : scene.joints) {
    sendBallJoint(j.objA, j.objB, j.anchorA, j.anchorB);
    jointArms.push_back({j.objA, j.anchorA, kArmColorA});
    jointArms.push_back({j.objB, j.anchorB, kArmColorB});
  }
  drag.usePhysics = true;
}

void GameLogic::createSceneObject(const SceneObject& o) {
  const int shape = o.shape == SceneShape::kSphere ? kSphere
                    : o.shape == SceneShape::kCone ? kCone
                                                   : kBox;
  // A model whose files were not read (a scene parsed from text alone) has nothing to draw.
  if (!o.modelFile.empty() && !o.model) {
    System::GetInstance().Warning(
        RuleMessage(__FILE__, __LINE__, "model of " + o.name + " not read"));
    return;
  }
  GameObject obj =
      o.model ? makeModelBody(o)
              : makeBody(o.name, o.position, o.size, shape, o.orientation, kOwnOrientation);
  auto* body = obj.GetComponentAs<PhysicsComp>("PhysicsComp");
  if (o.mass) {
    // The shape's inertia belongs to its own mass and density: both scale alike.
    const float scale = *o.mass / body->mass;
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) body->inertia(i, k) *= scale;
    body->mass = *o.mass;
  }
  // A static body never moves: velocities given to it are dropped.
  if (o.motion != SceneMotion::kStatic) {
    body->linearVelocity = o.linearVelocity;
    body->angularVelocity = o.angularVelocity;
  }
  body->friction = o.friction;
  body->motion = o.motion == SceneMotion::kStatic      ? PhysicsComp::Motion::kStatic
                 : o.motion == SceneMotion::kKinematic ? PhysicsComp::Motion::kKinematic
                                                       : PhysicsComp::Motion::kDynamic;
  obj.GetComponentAs<CollisionComp>("CollisionComp")->pickable = o.pickable;
  ObjectManager::GetInstance().AddObject(std::move(obj));
}

GameObject GameLogic::makeModelBody(const SceneObject& o) {
  const SceneModel& m = *o.model;
  GameObject obj;
  obj.name = o.name;
  // The hull is built from the mesh in the body's frame, as the engine builds every hull.
  ModelComp model;
  model.mesh = m.mesh;
  model.mesh.transformPositions(m.bodyFromModel);
  obj.AttachComponent(model);
  attachCollisionShape(obj, o.pickable);
  // Drawn from the model's own mesh, skinned by its skeleton, placed into the body's frame.
  ModelComp* drawn = obj.GetComponentAs<ModelComp>("ModelComp");
  drawn->mesh = m.mesh;
  drawn->skeleton = m.skeleton;
  drawn->placement = m.bodyFromModel;
  drawn->mesh.textured = false;
  drawn->mesh.colored = true;
  if (buildBuffers) ResourceManager::GetInstance().buildBuffers(drawn->mesh);

  PhysicsComp body;
  body.mass = static_cast<float>(m.volume);
  body.inertia = diagonalInertia(m.moments.x, m.moments.y, m.moments.z);
  obj.AttachComponent(body);
  // The scene places the model's own origin; the body sits at its centre of mass, turned
  // onto its principal axes.
  obj.orientation = Normalized(o.orientation * QuatVec(m.modelAxes).q);
  obj.position = o.position + Rotate(o.orientation, m.centroid);
  return obj;
}

void GameLogic::BuildBoxScene(long count) {
  sendCollisionSettings();

  CreateGroundPlane();
  const Vector halfSide(0.5f, 0.5f, 0.5f, 0);
  const Quaternion identity;
  for (long k = 0; k < count; ++k) {
    const Vector position(1.5f * (static_cast<float>(k % 10) - 4.5f),
                          0.5f + 1.02f * static_cast<float>(k / 100),
                          1.5f * (static_cast<float>((k / 10) % 10) - 4.5f), 0);
    CreateObject("box" + std::to_string(k), position, halfSide, kBox, identity);
  }
  for (long k = 0; k < count; ++k) sendGravity("box" + std::to_string(k));
  // From outside the grid, a little above it, with every tower in view.
  Camera& camera = ObjectManager::GetInstance().camera;
  camera.yaw = 0.6f;
  camera.pitch = 0.45f;
  FrameScene();
  jointArms.clear();
  drag.usePhysics = true;
}

void GameLogic::CreateObject(const std::string& objName, const Vector& position, const Vector& size,
                             int shape, const Quaternion& orientation) {
  ObjectManager::GetInstance().AddObject(
      makeBody(objName, position, size, shape, orientation, kBakedOrientation));
}

GameObject GameLogic::makeBody(const std::string& objName, const Vector& position,
                               const Vector& size, int shape, const Quaternion& orientation,
                               OrientationUse use) {
  GameObject obj;
  obj.name = objName;

  ModelComp model;
  float mass = 0;
  Matrix inertia;
  switch (shape) {
    case kSphere: {
      const float r = Length(size);
      model.mesh = makeSphere(12, 12, r);
      mass = (4.0f / 3.0f) * kPi * r * r * r;
      const float i = (2.0f / 3.0f) * mass * r * r;
      inertia = diagonalInertia(i, i, i);
      break;
    }
    case kBox: {
      const float w = 2 * size.x, h = 2 * size.y, d = 2 * size.z;
      model.mesh = makeBox(2, 2, 2, w, h, d);
      mass = w * h * d;
      inertia = diagonalInertia(mass * (h * h + d * d) / 12, mass * (w * w + d * d) / 12,
                                mass * (w * w + h * h) / 12);
      break;
    }
    case kCone: {
      const float r = size.x, h = 2 * size.y;
      model.mesh = makeCone(16, 8, r, 0, h);
      // A half turn about x: the apex points down.
      model.mesh.transformPositions(Matrix::RotationZYX(kPi, 0, 0));
      mass = (kPi / 3.0f) * r * r * h;
      // A solid cone about the mesh origin, half-way up its axis (y): about its centroid, a
      // quarter of the height from the base, (3/80) m h^2 + (3/20) m r^2 across the axis, and
      // the origin lies h/4 from it; (3/10) m r^2 about the axis.
      const float across = 0.1f * mass * h * h + 0.15f * mass * r * r;
      inertia = diagonalInertia(across, 0.3f * mass * r * r, across);
      break;
    }
    default:
      break;
  }
  if (use == kBakedOrientation) {
    // The orientation is baked into the mesh; the object itself stays unrotated.
    model.mesh.transformPositions(Matrix::FromQuaternion(orientation));
  } else {
    obj.orientation = orientation;
  }
  model.mesh.textured = false;
  model.mesh.colored = true;
  obj.AttachComponent(model);

  PhysicsComp body;
  body.mass = mass;
  body.inertia = inertia;
  obj.AttachComponent(body);

  attachCollisionShape(obj, true);
  if (shape == kSphere)
    obj.GetComponentAs<CollisionComp>("CollisionComp")->sphereRadius = Length(size);
  ModelComp* drawn = obj.GetComponentAs<ModelComp>("ModelComp");
  if (shape == kBox && drawLean) {
    // The hull comes from the subdivided box; the picture needs only its twelve triangles.
    // Its colours are a linear ramp over the box, so the faces look the same (but for the
    // depth rounding where a box stands on the grid), and a software rasterizer sets up a
    // quarter of the triangles (1000 boxes: 39 -> 13 ms a frame).
    drawn->mesh = makeBox(1, 1, 1, 2 * size.x, 2 * size.y, 2 * size.z);
    if (use == kBakedOrientation)
      drawn->mesh.transformPositions(Matrix::FromQuaternion(orientation));
    drawn->mesh.textured = false;
    drawn->mesh.colored = true;
  }
  if (buildBuffers) ResourceManager::GetInstance().buildBuffers(drawn->mesh);

  obj.position = position;
  return obj;
}

void GameLogic::CreateGroundPlane() {
  GameObject obj;
  obj.name = "GROUND_PLANE";
  obj.position = Vector(0, -5, 0, 0);

  ModelComp model;
  // 100 x 10 x 100 about the object's origin: the top face lies at y = 0.
  model.mesh = makeBox(5, 5, 5, 100, 10, 100);
  model.mesh.textured = false;
  model.mesh.colored = true;
  if (buildBuffers) ResourceManager::GetInstance().buildBuffers(model.mesh);
  obj.AttachComponent(model);

  PhysicsComp body;
  body.mass = 1e9f;
  obj.AttachComponent(body);

  attachCollisionShape(obj, false);

  ObjectManager::GetInstance().AddObject(std::move(obj));
}

void GameLogic::Update() {
  ProcessEvents();
  InputManager& input = InputManager::GetInstance();
  if (showJointArms) drawJointArms();
  if (showWireBoxes) drawWireBoxes();

  // With --verbose each key action is logged, so a scripted session can be checked.
  const bool verbose = RunOptions().verbose;
  if (input.WasPressed(kKeyB)) {
    SendEvent(CreateEvent("Graphics", "renderMode"));
    if (verbose) System::GetInstance().Log("GameLogic: render mode");
  }
  if (input.WasPressed(kKeySpace)) {
    cameraMode = !cameraMode;
    if (verbose)
      System::GetInstance().Log(cameraMode ? "GameLogic: camera mode" : "GameLogic: drag mode");
  }
  if (ShowcaseRuns()) showcase::UpdateShowcaseKeys(*this);
  // Esc ends the program as closing the window does.
  if (input.WasPressed(InputManager::kKeyEsc)) {
    if (verbose) System::GetInstance().Log("GameLogic: quit");
    System::GetInstance().running = false;
  }
  if (input.WasPressed(kKeyT)) ThrowBody(throwShape);
  if (input.WasPressed(kKeyF)) {
    FrameScene();
    if (verbose) System::GetInstance().Log("GameLogic: frame the scene");
  }
  if (input.WasPressed(kKeyC)) {
    RestoreSceneCamera();
    if (verbose) System::GetInstance().Log("GameLogic: scene camera");
  }

  const float dt = static_cast<float>(System::GetInstance().frameTime.load());
  if (!cameraMode) {
    const bool wasDragging = drag.dragging;
    drag.updateDrag(input.IsKeyDown(kMouseLeft), input.GetMousePos(), dt);
    if (verbose && drag.dragging && !wasDragging) logGrab(drag.grabbed);
  } else {
    drag.leaveDragMode();
  }

  if (cameraMode) cameraControl(ObjectManager::GetInstance().camera, dt);
}

void GameLogic::drawJointArms() {
  ObjectManager& scene = ObjectManager::GetInstance();
  for (const JointArm& row : jointArms) {
    std::lock_guard<std::mutex> guard(scene.lock);
    const GameObject& o = scene.GetObject(row.objName);
    Event line = CreateEvent("Graphics", "DebugDraw");
    line.SetParam("type", "line");
    line.SetParam("color", row.color);
    line.SetParam("pointA", o.position);
    line.SetParam("pointB", o.position + Rotate(o.orientation, row.arm));
    SendEvent(line);
  }
}

void GameLogic::cameraControl(Camera& c, float dt) {
  SteerOrbitCamera(c, grip, moveSpeed, 5.0f, dt);
}

void GameLogic::Shutdown() {
  UnregisterAsClient();
  // The worker threads have left their loops: the scene is final.
  if (!RunOptions().dumpFile.empty())
    WriteSceneDump(ObjectManager::GetInstance(), RunOptions().dumpFile);
}
