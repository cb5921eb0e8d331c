// Collision shape data of an object: the near-duplicate-free vector set, the CollisionComp
// component, and the builders that derive a bounding sphere and a welded hull from a mesh.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "convex_hull.h"
#include "game_object.h"
#include "math3d.h"

struct Mesh;

// Vectors with near-duplicates kept out. Closeness is the city-block distance over x, y, z
// (w ignored), so v and -v stay distinct; the result depends on insertion order.
struct VectorSet {
  float tolerance = 1e-8f;
  std::vector<Vector> items;

  VectorSet() = default;
  explicit VectorSet(float tolerance_) : tolerance(tolerance_) {}

  bool contains(const Vector& v) const;
  void add(const Vector& v) {
    if (!contains(v)) items.push_back(v);
  }
  void addAll(const std::vector<Vector>& list) {
    for (const Vector& v : list) add(v);
  }
};

// Everything the collision code needs about one object's shape, in its model frame and
// already scaled.
class CollisionComp : public Component {
 public:
  CollisionComp() : Component("CollisionComp") {}
  std::unique_ptr<Component> Clone() const override {
    return std::make_unique<CollisionComp>(*this);
  }

  bool sphereReady = false;
  Vector center;
  // Starts at 0 so that an object whose sphere was never generated takes no room in the
  // broad phase instead of an arbitrary one.
  float radius = 0;
  VectorSet edgeDirections{1e-8f};
  VectorSet faceNormals{1e-8f};
  std::vector<Vector> hullPoints;
  // The hull's true corners, faces and edges, made from hullPoints with them (null before);
  // shapes with the same points may share them.
  std::shared_ptr<const ConvexFeatures> features;
  bool solid() const { return features && features->solid(); }
  // A sphere about center of this radius, when the body is one (0: it is its hull). Pair tests
  // that take spheres as spheres use it instead of the hull.
  float sphereRadius = 0;
  bool pickable = true;
  uint32_t groupMask = 0;
  uint32_t collideMask = 0;
  // Written by the physics step: the body sleeps or is one the step never moves. Two resting
  // bodies cannot come to touch, so their pair needs no test.
  bool resting = false;
};

// Mesh-level builders behind CollisionManager::generateBoundingSphere / generateHull.
// scale is the model's uniform scale; a mesh without vertices gives centre 0 and radius 0.
void buildBoundingSphere(const Mesh& mesh, float scale, CollisionComp& comp);
// Generates the sphere first when it is not ready: its radius sets the weld tolerance. The
// features come from shared when given, else are made for this shape alone.
void buildHull(const Mesh& mesh, float scale, CollisionComp& comp, SharedHulls* shared = nullptr);
