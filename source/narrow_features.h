// The separating-axis test over two hulls' true features (their face normals and the products of
// their edge directions: 15 axes for two boxes) and the contact manifold of a touching pair, at
// most four points: a reference face's polygon clipping the other body's face, or the closest
// points of two crossing edges.
#pragma once

#include <cstdint>
#include <vector>

#include "convex_hull.h"
#include "math3d.h"

namespace narrow {

// Where two hulls touch, in A's frame: the normal from A towards B and, per point, the point on
// B and the depth (the point on A is pointB + depth * normal).
struct Manifold {
  static constexpr unsigned kMaxPoints = 4;
  Vector normal;
  unsigned count = 0;
  Vector pointB[kMaxPoints];
  float depth[kMaxPoints];
};

// Points as three columns of coordinates, padded to a multiple of four with the first point
// again (which moves no interval), for projections four points at a time.
struct VertexColumns {
  std::vector<float> x, y, z;
  void assign(const std::vector<Vector>& points);
};

class FeatureCollider {
 public:
  // Axes are numbered A's face axes, B's face axes, then the edge products (A's direction i with
  // B's j at i * B's count + j). toA carries B's frame into A's; size is the smaller body's
  // radius, the scale of the tolerances. cachedAxis, when given, is tried first. Returns false
  // with the axis in separatingAxis when one separates the hulls; otherwise fills out, with
  // one point (the deepest) unless manyPoints.
  bool collide(const ConvexFeatures& a, const ConvexFeatures& b, const QuatVec& toA, float size,
               const unsigned* cachedAxis, bool manyPoints, unsigned& separatingAxis,
               Manifold& out);

 private:
  struct Candidate {
    float depth;
    Vector normal;  // from A towards B
    unsigned axis;
  };
  bool axisOf(const ConvexFeatures& a, const ConvexFeatures& b, unsigned index, Vector& p) const;
  void faceContacts(const ConvexFeatures& a, const ConvexFeatures& b, const QuatVec& toA,
                    const Candidate& best, float size, bool manyPoints, Manifold& out);
  void edgeContact(const ConvexFeatures& a, const ConvexFeatures& b, const Candidate& best,
                   float size, Manifold& out);
  void deepestVertex(const Candidate& best, Manifold& out) const;
  void keepSpread(const Vector& n, float size, bool manyPoints, Manifold& out);

  // B's vertices, edge directions, face axes and face normals turned into A's frame.
  std::vector<Vector> verticesB, edgesB, axesB, normalsB;
  // A's vertices, and B's in A's frame.
  VertexColumns columnsA, columnsB;
  // The clipped polygon and its scratch; the kept points with their depths.
  std::vector<Vector> polygon, scratch, refCorners;
  std::vector<Vector> points;
  std::vector<float> depths;
};

}  // namespace narrow
