// One contact between two named objects: produced by the collision thread, copied by physics
// once per step to build its contact and friction rows.
#pragma once

#include <string>

#include "math3d.h"

struct Contact {
  std::string nameA;
  std::string nameB;
  float depth = 0;  // penetration depth, never negative
  Vector pointA;    // world-space point on A's side: pointB + depth * normal
  Vector pointB;    // world-space point on B, inside A while they penetrate
  Vector normal;    // world-space unit normal, from A towards B
};
