// The demo's controls from the interface: spawning bodies, and the debug drawing of the scene
// that can be switched (joint arms, wire boxes around the collision hulls).
#include <algorithm>
#include <mutex>
#include <string>

#include "collision_shapes.h"
#include "game_logic.h"
#include "game_object.h"
#include "object_manager.h"

namespace {
constexpr float kSpawnHeight = 3.0f;  // above the camera's focus, so that the body drops into view
const Vector kWireBoxColor(1.0f, 0.6f, 0.1f, 1.0f);
}  // namespace

void GameLogic::HandleEvent(Event* event) {
  if (event->name == "Spawn") {
    const std::string& shape = event->GetParam<std::string>("shape");
    if (shape == "box") SpawnBody(kBox);
    if (shape == "sphere") SpawnBody(kSphere);
  } else if (event->name == "Set") {
    if (event->HasParam("jointArms")) showJointArms = event->GetParam<bool>("jointArms");
    if (event->HasParam("wireBoxes")) showWireBoxes = event->GetParam<bool>("wireBoxes");
  }
}

void GameLogic::SpawnBody(int shape) {
  ObjectManager& scene = ObjectManager::GetInstance();
  std::string objName;
  {
    // A scene may already hold an object of the next name.
    std::lock_guard<std::mutex> guard(scene.lock);
    do objName = "spawn" + std::to_string(++spawnCount);
    while (scene.objects.count(objName) != 0);
  }
  const Vector size = shape == kBox ? Vector(0.5f, 0.5f, 0.5f, 0) : Vector(0.5f, 0, 0, 0);
  const Vector position = scene.camera.focus + Vector(0, kSpawnHeight, 0, 0);
  CreateObject(objName, Vector(position.x, position.y, position.z, 0), size, shape, Quaternion());
  sendGravity(objName);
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
