// Vector sets and the derivation of bounding spheres and hulls from meshes.
#include "collision_shapes.h"

#include <cmath>
#include <set>
#include <utility>

#include "mesh.h"

bool VectorSet::contains(const Vector& v) const {
  for (const Vector& e : items) {
    if (std::fabs(e.x - v.x) + std::fabs(e.y - v.y) + std::fabs(e.z - v.z) < tolerance) {
      return true;
    }
  }
  return false;
}

namespace {

Vector positionOf(const Vertex& v) { return Vector(v.pos[0], v.pos[1], v.pos[2], 0); }

// A triangle naming a vertex the mesh does not have is left out rather than read past the end.
bool validTriangle(const Mesh& mesh, const Triangle& t) {
  const size_t n = mesh.verts.size();
  return t.indices[0] < n && t.indices[1] < n && t.indices[2] < n;
}

}  // namespace

void buildBoundingSphere(const Mesh& mesh, float scale, CollisionComp& comp) {
  Vector center;
  float radius = 0;
  const size_t n = mesh.verts.size();
  if (n > 0) {
    const float share = 1.0f / static_cast<float>(n);
    for (const Vertex& v : mesh.verts) center += positionOf(v) * share;
    for (const Vertex& v : mesh.verts) radius = std::max(radius, Length(positionOf(v) - center));
  }
  comp.radius = radius * scale;
  comp.center = center * scale;
  comp.sphereReady = true;
}

void buildHull(const Mesh& mesh, float scale, CollisionComp& comp) {
  // Ordered pairs: an edge shared by two triangles is usually seen in both directions.
  std::set<std::pair<uint32_t, uint32_t>> edges;
  for (const Triangle& t : mesh.tris) {
    if (!validTriangle(mesh, t)) continue;
    edges.emplace(t.indices[0], t.indices[1]);
    edges.emplace(t.indices[1], t.indices[2]);
    edges.emplace(t.indices[2], t.indices[0]);
  }

  VectorSet edgeDirections(0.5f);
  for (const auto& [a, b] : edges) {
    const Vector d = positionOf(mesh.verts[a]) - positionOf(mesh.verts[b]);
    if (Length(d) > 1e-8f) edgeDirections.add(Normalized(d));
  }

  VectorSet faceNormals(0.5f);
  for (const Triangle& t : mesh.tris) {
    if (!validTriangle(mesh, t)) continue;
    const Vector p0 = positionOf(mesh.verts[t.indices[0]]);
    const Vector nrm =
        Cross(positionOf(mesh.verts[t.indices[1]]) - p0, positionOf(mesh.verts[t.indices[2]]) - p0);
    if (Length(nrm) > 1e-8f) faceNormals.add(Normalized(nrm));
  }

  if (!comp.sphereReady) buildBoundingSphere(mesh, scale, comp);

  VectorSet welded(0.4f * comp.radius);
  for (const Vertex& v : mesh.verts) welded.add(positionOf(v) * scale);

  comp.edgeDirections = std::move(edgeDirections);
  comp.faceNormals = std::move(faceNormals);
  comp.hullPoints = std::move(welded.items);
}
