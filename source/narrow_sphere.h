// Round bodies as what they are: a sphere touches another sphere along the line of their
// centres, and a hull at the hull's point nearest its centre.
#pragma once

#include <vector>

#include "math3d.h"
#include "narrow_pair_cache.h"

class CollisionComp;

namespace narrow {

// Each hull point's offset from a point q, as columns padded to a multiple of four with the
// first again: the scratch of nearestHullPoint.
struct HullOffsets {
  std::vector<float> x, y, z, w;
  void assign(const std::vector<Vector>& points, const Vector& q);
};

// The point of the convex hull of points nearest q (GJK on the hull's support points), into
// nearest; false when q lies inside the hull (or on its surface), where no point is nearer.
bool nearestHullPoint(const std::vector<Vector>& points, const Vector& q, Vector& nearest);
bool nearestHullPoint(const std::vector<Vector>& points, const Vector& q, Vector& nearest,
                      HullOffsets& offsets);

// One side of a sphere test: its shape and world pose.
struct RoundSide {
  const CollisionComp& shape;
  const QuatVec& pose;
};

// The one contact of a pair of which at least one is a sphere (CollisionComp::sphereRadius),
// appended to out; 0 when they are apart.
size_t sphereContact(const RoundSide& a, const RoundSide& b, std::vector<PairContact>& out,
                     HullOffsets& offsets);

}  // namespace narrow
