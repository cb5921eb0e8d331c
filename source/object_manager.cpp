// ObjectManager: storing and finding scene objects.
#include "object_manager.h"

#include <utility>

#include "engine_report.h"
#include "event.h"
#include "system.h"

// Objects live in one map under their own names: AddObject fills it, both GetObject overloads hand
// out references into it, and Reset swaps it for an empty one.
ObjectManager::ObjectManager() : Module<ObjectManager>("ObjectManager") {}

void ObjectManager::Reset() {
  // Declared outside the locked block, so the old objects are destroyed at the end of the
  // function, after the lock is released.
  std::unordered_map<std::string, GameObject> old;
  {
    std::lock_guard<std::mutex> guard(lock);
    old.swap(objects);
    ++layout;
  }
  std::unordered_map<std::string, Curve>().swap(curves);
  camera = Camera();
}

void ObjectManager::AddObject(GameObject obj) {
  std::lock_guard<std::mutex> guard(lock);
  if (objects.count(obj.name) == 0) {
    // Only a stored object uses up a serial: after serial 0, a refused duplicate leaves the
    // counter at 1 for the next new name.
    obj.serial = nextSerial++;
    std::string key = obj.name;
    objects.emplace(std::move(key), std::move(obj));
    ++layout;
    return;
  }
  System& system = System::GetInstance();
  system.Error(RuleMessage(__FILE__, 64, "game object with duplicate name!"));
  system.Log(DebugLine("obj.name", obj.name));
}

// The reference survives later AddObject calls, since rehashing an unordered_map moves no
// elements; Reset ends it.
GameObject& ObjectManager::GetObject(const std::string& objectName) {
  const auto found = objects.find(objectName);
  if (found == objects.end()) ThrowKeyNotFound();
  return found->second;
}

const GameObject& ObjectManager::GetObject(const std::string& objectName) const {
  const auto found = objects.find(objectName);
  if (found == objects.end()) ThrowKeyNotFound();
  return found->second;
}
