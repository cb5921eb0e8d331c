// The true features of a convex point set: its corner vertices, its faces as polygons, its
// edges, and the distinct edge directions and face normals that the separating-axis test needs.
// A welded mesh hull carries points that are no corners (a tessellated face's inner points, the
// middles of its edges) and one normal per triangle; these keep only what the solid has.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "math3d.h"

struct ConvexFeatures {
  // A face: its outward unit normal, its plane's offset along it, its corners (indices into
  // vertices, at corners[first .. first + count)) anticlockwise seen from outside, and the
  // index of its normal in faceAxes.
  struct Face {
    Vector normal;
    float offset = 0;
    uint32_t first = 0, count = 0;
    uint32_t axis = 0;
  };
  // An edge between two corners, with the index of its direction in edgeDirections.
  struct Edge {
    uint32_t a = 0, b = 0;
    uint32_t direction = 0;
  };

  std::vector<Vector> vertices;
  std::vector<Face> faces;
  std::vector<uint32_t> corners;
  std::vector<Edge> edges;
  // Unit vectors, none parallel or opposite to another.
  std::vector<Vector> edgeDirections;
  std::vector<Vector> faceAxes;
  // The hull's reach along each face axis, lowest and highest: the same in every pose, taken
  // in the hull's own frame.
  struct Reach {
    float min, max;
  };
  std::vector<Reach> axisReach;
  // Fills axisReach from the vertices and face axes.
  void measureReach();

  // False for a point set without volume (fewer than four points off one plane).
  bool solid() const { return faces.size() >= 4; }
};

// The convex hull of the points and its features. Points closer to a face's plane than
// 1e-5 of the set's size (its bounding box diagonal) count as lying in it, so a tessellated flat
// face is one face.
ConvexFeatures buildConvexFeatures(const std::vector<Vector>& points);

// One copy of the features for every hull made from the same points, bit for bit: a scene of
// a thousand equal cubes then tests its pairs on one set of features that stays in the cache
// instead of reaching for a thousand.
class SharedHulls {
 public:
  std::shared_ptr<const ConvexFeatures> featuresOf(const std::vector<Vector>& points);
  void clear();

 private:
  struct Entry {
    std::vector<Vector> points;
    std::shared_ptr<const ConvexFeatures> features;
  };
  std::mutex lock;
  std::unordered_map<uint64_t, std::vector<Entry>> byHash;
};
