// Scene objects: the polymorphic Component base and GameObject, a named pose that owns at
// most one component per component name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_map>

#include "math3d.h"

class Component {
 public:
  explicit Component(std::string name) : componentName(std::move(name)) {}
  virtual ~Component() = default;

  // A new heap copy of the same concrete class: objects copy their components through it.
  virtual std::unique_ptr<Component> Clone() const = 0;

  std::string componentName;

 protected:
  Component(const Component&) = default;
  Component& operator=(const Component&) = default;
};

// The component as class C, or null: a component of exactly that class, the usual case, needs no
// search of the class tree.
template <class C, class Base>
C* ComponentAs(Base* component) {
  if (!component) return nullptr;
  if (typeid(*component) == typeid(C)) return static_cast<C*>(component);
  return dynamic_cast<C*>(component);
}

class GameObject {
 public:
  GameObject() = default;
  // Every component of the source is attached again, so the copy owns clones of them.
  GameObject(const GameObject& other);
  GameObject& operator=(const GameObject& other);
  GameObject(GameObject&&) noexcept = default;
  GameObject& operator=(GameObject&&) noexcept = default;
  ~GameObject() = default;

  // Stores a clone; the caller keeps its own instance. A second component under the same
  // name is reported and not stored.
  void AttachComponent(const Component& comp);
  bool HasComponent(const std::string& componentName) const;
  // A missing name throws std::out_of_range("Unable to find key in unordered_map.").
  Component* GetComponent(const std::string& componentName) const;
  // Null when the stored component is of another class; throws like GetComponent when absent.
  template <class C>
  C* GetComponentAs(const std::string& componentName) const {
    return dynamic_cast<C*>(GetComponent(componentName));
  }
  // The non-throwing lookup: null when the name is absent or its component is of another class.
  template <class C>
  C* FindComponent(const std::string& componentName) const {
    const auto it = componentList.find(componentName);
    return it == componentList.end() ? nullptr : dynamic_cast<C*>(it->second.get());
  }
  // Rotation by orientation, then translation by position.
  Matrix WorldTransform() const;

  // The object's number in the scene: ObjectManager::AddObject numbers the objects it stores in
  // the order it stores them, never giving a number twice in a run, so that the threads that
  // work on the scene can keep what they know of an object in a table instead of by name. A copy
  // has none (kNoSerial) until it is stored.
  static constexpr uint32_t kNoSerial = ~0u;
  uint32_t serial = kNoSerial;
  std::string name;
  Vector position;         // w stays 0
  Quaternion orientation;  // identity
  std::unordered_map<std::string, std::unique_ptr<Component>> componentList;
};
