// The ObjectManager module: the scene's objects by name, the curve table, the camera and
// projection matrices, the interface image, and the scene lock that guards the objects.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "camera.h"
#include "game_object.h"
#include "math3d.h"
#include "module.h"

class Texture;

struct Curve {
  Vector colour;  // RGBA
  std::vector<Vector> points;
};

class ObjectManager : public virtual Module<ObjectManager> {
 public:
  ObjectManager();

  void Init() override {}
  void Update() override {}
  void Shutdown() override {}

  // Stores a copy under the object's name; a second object of the same name is reported and
  // the first one kept. Takes the scene lock itself: never call it while holding the lock.
  void AddObject(GameObject obj);
  // The caller holds the scene lock. A missing name throws
  // std::out_of_range("Unable to find key in unordered_map.").
  GameObject& GetObject(const std::string& objectName);
  const GameObject& GetObject(const std::string& objectName) const;

  // Back to an empty scene: no objects or curves, the camera as constructed. The maps are
  // replaced, not cleared, so that a rebuilt scene iterates in the order a fresh one does.
  // Takes the scene lock; only while no other thread uses the scene.
  void Reset();

  void Lock() { lock.lock(); }
  void Unlock() { lock.unlock(); }

  // Guarded by lock.
  std::unordered_map<std::string, GameObject> objects;
  // Guarded by lock: moves on whenever AddObject or Reset changes which objects the map holds
  // (and so the order it visits them in). A reader that keeps the objects' addresses in that
  // order from one frame to the next walks the map again only when this or the map's size moved.
  uint64_t layout = 0;
  // Main thread only, not guarded.
  std::unordered_map<std::string, Curve> curves;
  Camera camera;
  Matrix projection;
  Matrix inverseProjection;
  // Owned here; set once by the InterfaceManager.
  std::shared_ptr<Texture> interfaceImage;

  // The scene lock, not recursive; usable directly with std::lock_guard / std::scoped_lock.
  std::mutex lock;

 private:
  // The next GameObject::serial; kept through Reset, so that no table keyed by serials mistakes
  // an object of a rebuilt scene for one of the old.
  uint32_t nextSerial = 0;
};
