// ModelComp: the component through which a game object is drawn and animated; it owns its
// mesh and skeleton by value.
#pragma once

#include <memory>

#include "game_object.h"
#include "mesh.h"
#include "skeleton.h"

class ModelComp : public Component {
 public:
  ModelComp() : Component("ModelComp") {}
  ModelComp(const ModelComp&) = default;
  ModelComp& operator=(const ModelComp&) = default;

  // A deep copy: the mesh (with its GL buffer names, which stay shared in GL) and the skeleton.
  std::unique_ptr<Component> Clone() const override { return std::make_unique<ModelComp>(*this); }

  Skeleton skeleton;
  float scale = 1.0f;  // uniform, about the object's origin
  // Where the mesh's own frame lies in the object's (a rigid map): a converted model placed as
  // a body is drawn about the body's centre of mass, along its principal axes.
  Matrix placement;
  bool animate = true;  // the skeleton's clocks advance by the frame time
  Mesh mesh;
};
