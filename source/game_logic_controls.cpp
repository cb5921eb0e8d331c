// The demo's controls from the interface: spawning bodies, and the debug drawing of the scene
// that can be switched (joint arms, wire boxes around the collision hulls). GameLogic is one
// class in two files: the scene's set-up and each frame's work are in game_logic.cpp.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

#include "camera.h"
#include "collision_shapes.h"
#include "game_logic.h"
#include "game_object.h"
#include "object_manager.h"
#include "program_options.h"
#include "rigid_body.h"
#include "system.h"

namespace {
// A spawned body appears this far ahead of the eye (along the ground) and this far above it,
// so that it drops into view.
constexpr float kSpawnAhead = 8.0f;
constexpr float kSpawnAbove = 2.0f;
// A thrown body starts this far ahead of the eye.
constexpr float kThrowStartAhead = 1.5f;
const Vector kWireBoxColor(1.0f, 0.6f, 0.1f, 1.0f);
}  // namespace

void GameLogic::HandleEvent(Event* event) {
  if (event->name == "Spawn") {
    const std::string& shape = event->GetParam<std::string>("shape");
    if (shape == "box") SpawnBody(kBox);
    if (shape == "sphere") SpawnBody(kSphere);
  } else if (event->name == "Throw") {
    int shape = throwShape;
    if (event->HasParam("shape")) {
      const std::string& name = event->GetParam<std::string>("shape");
      if (name != "box" && name != "sphere") return;
      shape = name == "box" ? kBox : kSphere;
    }
    ThrowBody(shape);
  } else if (event->name == "Set") {
    if (event->HasParam("jointArms")) showJointArms = event->GetParam<bool>("jointArms");
    if (event->HasParam("wireBoxes")) showWireBoxes = event->GetParam<bool>("wireBoxes");
    if (event->HasParam("throwSpeed")) {
      const float speed = event->GetParam<float>("throwSpeed");
      if (std::isfinite(speed)) throwSpeed = std::clamp(speed, kMinThrowSpeed, kMaxThrowSpeed);
    }
    if (event->HasParam("throwShape")) {
      const std::string& name = event->GetParam<std::string>("throwShape");
      if (name == "box") throwShape = kBox;
      if (name == "sphere") throwShape = kSphere;
    }
  }
}

Vector GameLogic::SpawnPoint(const Camera& camera) {
  const Matrix eyeToWorld = camera.InverseView();
  const Vector eye = eyeToWorld.GetColumn(3);
  // Ahead along the ground; looking straight down or up, ahead is where the top of the view is.
  Vector ahead = -eyeToWorld.GetColumn(2);
  ahead.y = 0;
  if (Length(ahead) < 1e-4f)
    ahead = Vector(eyeToWorld.GetColumn(1).x, 0, eyeToWorld.GetColumn(1).z, 0);
  if (Length(ahead) < 1e-4f) ahead = Vector(0, 0, -1, 0);
  const Vector p = eye + kSpawnAhead * Normalized(ahead) + Vector(0, kSpawnAbove, 0, 0);
  return Vector(p.x, p.y, p.z, 0);
}

std::string GameLogic::nextSpawnName() {
  ObjectManager& scene = ObjectManager::GetInstance();
  std::string objName;
  // A scene may already hold an object of the next name.
  std::lock_guard<std::mutex> guard(scene.lock);
  do objName = "spawn" + std::to_string(++spawnCount);
  while (scene.objects.count(objName) != 0);
  return objName;
}

void GameLogic::ThrowBody(int shape) {
  ObjectManager& scene = ObjectManager::GetInstance();
  const std::string objName = nextSpawnName();
  Vector eye, forward;
  {
    std::lock_guard<std::mutex> guard(scene.lock);
    const Matrix eyeToWorld = scene.camera.InverseView();
    eye = eyeToWorld.GetColumn(3);
    forward = -eyeToWorld.GetColumn(2);
  }
  eye.w = forward.w = 0;
  forward = Normalized(forward);
  // Clear of the near plane and of the eye itself, so the body is seen leaving.
  const Vector start = eye + kThrowStartAhead * forward;
  const Vector size = shape == kBox ? Vector(0.5f, 0.5f, 0.5f, 0) : Vector(0.5f, 0, 0, 0);
  GameObject obj = makeBody(objName, start, size, shape, Quaternion(), kBakedOrientation);
  obj.GetComponentAs<PhysicsComp>("PhysicsComp")->linearVelocity = throwSpeed * forward;
  scene.AddObject(std::move(obj));
  sendGravity(objName);
  if (RunOptions().verbose) {
    char text[160];
    std::snprintf(text, sizeof text, " from %.4g %.4g %.4g along %.4g %.4g %.4g at %.4g", start.x,
                  start.y, start.z, forward.x, forward.y, forward.z, throwSpeed);
    System::GetInstance().Log("GameLogic: threw " + objName + text);
  }
}

void GameLogic::SpawnBody(int shape) {
  ObjectManager& scene = ObjectManager::GetInstance();
  const std::string objName = nextSpawnName();
  const Vector size = shape == kBox ? Vector(0.5f, 0.5f, 0.5f, 0) : Vector(0.5f, 0, 0, 0);
  CreateObject(objName, SpawnPoint(scene.camera), size, shape, Quaternion());
  sendGravity(objName);
}

void GameLogic::FrameScene() {
  ObjectManager& scene = ObjectManager::GetInstance();
  const System& system = System::GetInstance();
  std::lock_guard<std::mutex> guard(scene.lock);
  // The box around every body's bounding sphere, the ground left out.
  Vector low(1e30f, 1e30f, 1e30f, 0), high(-1e30f, -1e30f, -1e30f, 0);
  bool any = false;
  for (const auto& [objName, object] : scene.objects) {
    if (objName == "GROUND_PLANE") continue;
    const auto* shape = object.FindComponent<const CollisionComp>("CollisionComp");
    const float r = shape ? shape->radius : 0.5f;
    const Vector c =
        object.position + (shape ? Rotate(object.orientation, shape->center) : Vector());
    low = Vector(std::min(low.x, c.x - r), std::min(low.y, c.y - r), std::min(low.z, c.z - r), 0);
    high =
        Vector(std::max(high.x, c.x + r), std::max(high.y, c.y + r), std::max(high.z, c.z + r), 0);
    any = true;
  }
  if (!any) return;
  const Vector centre = 0.5f * (low + high);
  const float aspect =
      system.height > 0 ? static_cast<float>(system.width) / static_cast<float>(system.height) : 1;
  FrameSphere(scene.camera, centre, 0.5f * Length(high - low), aspect);
}

void GameLogic::RestoreSceneCamera() {
  ObjectManager& scene = ObjectManager::GetInstance();
  std::lock_guard<std::mutex> guard(scene.lock);
  scene.camera = sceneCamera;
  scene.camera.UpdateView();
}

void GameLogic::drawWireBoxes() {
  ObjectManager& scene = ObjectManager::GetInstance();
  std::lock_guard<std::mutex> guard(scene.lock);
  for (const auto& [objName, object] : scene.objects) {
    const auto* shape = object.FindComponent<const CollisionComp>("CollisionComp");
    if (!shape || shape->hullPoints.empty()) continue;
    Vector low = shape->hullPoints.front(), high = low;
    for (const Vector& p : shape->hullPoints) {
      low = Vector(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z), 0);
      high = Vector(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z), 0);
    }
    const Vector centre = 0.5f * (low + high);
    Event box = CreateEvent("Graphics", "DebugDraw");
    box.SetParam("type", "wireBox");
    box.SetParam("color", kWireBoxColor);
    box.SetParam("trans", object.position + Rotate(object.orientation, centre));
    box.SetParam("rot", object.orientation);
    box.SetParam("scale", high - low);
    SendEvent(std::move(box));
  }
}
