// The occlusion data of a game object: its occlusion box and the results of the last culling
// tests.
#pragma once

#include <memory>

#include "game_object.h"
#include "math3d.h"

class OcclusionComp : public Component {
 public:
  OcclusionComp() : Component("OcclusionComp") {}
  std::unique_ptr<Component> Clone() const override {
    return std::make_unique<OcclusionComp>(*this);
  }

  Vector boxCenter;    // in the object's own frame
  Vector boxHalfSize;  // along the object's axes
  bool isOccluder = false;
  bool passedHOM = false;  // last overlap test
  bool passedDEB = false;  // last depth test; refreshed only after a passed overlap test
};
