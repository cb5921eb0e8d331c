// One contact between two named objects: produced by the collision thread, copied by physics
// once per step to build its contact and friction rows.
#pragma once

#include <cstdint>
#include <string>

#include "math3d.h"

struct Contact {
  std::string nameA;
  std::string nameB;
  float depth = 0;  // penetration depth, never negative
  Vector pointA;    // world-space point on A's side: pointB + depth * normal
  Vector pointB;    // world-space point on B, inside A while they penetrate
  Vector normal;    // world-space unit normal, from A towards B
  // The two objects' serials (GameObject::serial), for the physics step to find their bodies
  // in a table instead of by name; kNoSerial on a contact made without them (then the names
  // count).
  static constexpr uint32_t kNoSerial = ~0u;
  uint32_t serialA = kNoSerial;
  uint32_t serialB = kNoSerial;
};

// Whether two contacts of one list are of the same pair of objects, in the same order.
inline bool samePair(const Contact& x, const Contact& y) {
  if (x.serialA != Contact::kNoSerial && x.serialB != Contact::kNoSerial &&
      y.serialA != Contact::kNoSerial && y.serialB != Contact::kNoSerial)
    return x.serialA == y.serialA && x.serialB == y.serialB;
  return x.nameA == y.nameA && x.nameB == y.nameB;
}
