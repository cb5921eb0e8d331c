// GameObject copying, component attachment and lookup.
#include "game_object.h"

#include <utility>

#include "engine_report.h"
#include "event.h"
#include "system.h"

// Keeps a game object's components as clones under their component names. Copying attaches each
// source component afresh, so the copy constructor, and copy assignment through it, both end in
// AttachComponent. Lookups hand out raw pointers to components the object goes on owning.
GameObject::GameObject(const GameObject& other)
    : name(other.name), position(other.position), orientation(other.orientation) {
  for (const auto& entry : other.componentList) AttachComponent(*entry.second);
}

GameObject& GameObject::operator=(const GameObject& other) {
  if (this != &other) {
    // The copy is complete before anything here changes, so a Clone that throws leaves this object
    // as it was. The move then destroys the old components, and pointers obtained from them
    // earlier dangle.
    GameObject copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void GameObject::AttachComponent(const Component& comp) {
  const auto found = componentList.find(comp.componentName);
  if (found != componentList.end()) {
    System& system = System::GetInstance();
    system.Log(DebugLine("this->name", name));
    system.Log(DebugLine("comp.componentName", comp.componentName));
    system.Log(DebugLine("componentList.find(comp.componentName)->first", found->first));
    system.Log(DebugLine("componentList.find(comp.componentName)->second",
                         static_cast<const void*>(found->second.get())));
    system.Error(RuleMessage(__FILE__, 66, "tried to attach a duplicate component"));
    return;
  }
  componentList.emplace(comp.componentName, comp.Clone());
}

bool GameObject::HasComponent(const std::string& componentName) const {
  return componentList.count(componentName) != 0;
}

Component* GameObject::GetComponent(const std::string& componentName) const {
  const auto found = componentList.find(componentName);
  // The throw must not return, because the next line dereferences the iterator.
  if (found == componentList.end()) ThrowKeyNotFound();
  return found->second.get();
}

Matrix GameObject::WorldTransform() const { return Matrix::FromQuatTrans(orientation, position); }
