// The mass of a convex body given by its corner points: volume, centre of mass and inertia of
// the solid hull at density 1, and the principal axes that make its inertia diagonal.
#pragma once

#include <vector>

#include "math3d.h"

struct SolidMass {
  double volume = 0;  // 0 for fewer than four points or points in one plane
  Vector centroid;
  Matrix inertia = Matrix::Zero();  // about the centroid, along the points' own axes
};

// The convex hull of the points as a solid of density 1. Built face by face: every plane
// through three points with no point beyond it is a face, its points' outline in the plane
// split into triangles. That is cubic in the number of points, meant for the few tens of a
// collision hull: of more than kMostHullPoints, the points farthest along kHullDirections
// directions spread over the sphere stand in (their hull lies inside the whole one, a little
// smaller where the points are dense).
constexpr size_t kMostHullPoints = 256;
constexpr int kHullDirections = 256;
SolidMass ConvexHullMass(const std::vector<Vector>& points);

// A symmetric 3 x 3 inertia (the upper left of the matrix) as R diag(moments) R^T: R is a
// rotation whose columns are the principal axes. A diagonal inertia gives the identity.
void PrincipalAxes(const Matrix& inertia, Matrix& rotation, Vector& moments);
