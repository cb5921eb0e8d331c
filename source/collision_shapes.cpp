// Vector sets and the derivation of bounding spheres and hulls from meshes.
#include "collision_shapes.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "mesh.h"

namespace {

bool nearAny(const std::vector<Vector>& items, const Vector& v, float tolerance) {
  for (const Vector& e : items) {
    if (std::fabs(e.x - v.x) + std::fabs(e.y - v.y) + std::fabs(e.z - v.z) < tolerance) {
      return true;
    }
  }
  return false;
}

Vector positionOf(const Vertex& v) { return Vector(v.pos[0], v.pos[1], v.pos[2], 0); }

// A triangle naming a vertex the mesh does not have is left out rather than read past the end.
bool validTriangle(const Mesh& mesh, const Triangle& t) {
  const size_t n = mesh.verts.size();
  return t.indices[0] < n && t.indices[1] < n && t.indices[2] < n;
}

// The vertices where three or more of the mesh's face planes with independent normals meet, at
// the body's outer reach along each: the corners of a flat-faced convex body. A curved
// surface has no such vertex, since no face plane of it holds more than a few points.
std::vector<char> cornerVertices(const Mesh& mesh, const std::vector<Vector>& normals) {
  std::vector<char> corner(mesh.verts.size(), 0);
  if (mesh.verts.empty()) return corner;
  std::vector<float> reach, slack;
  for (const Vector& n : normals) {
    float lo = Dot(n, positionOf(mesh.verts[0])), hi = lo;
    for (const Vertex& v : mesh.verts) {
      const float d = Dot(n, positionOf(v));
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
    reach.push_back(hi);
    slack.push_back(1e-5f * (hi - lo));
  }
  std::vector<const Vector*> planes;
  for (size_t i = 0; i < mesh.verts.size(); ++i) {
    const Vector p = positionOf(mesh.verts[i]);
    planes.clear();
    for (size_t k = 0; k < normals.size(); ++k) {
      if (reach[k] - Dot(normals[k], p) <= slack[k]) planes.push_back(&normals[k]);
    }
    for (size_t a = 0; a < planes.size() && !corner[i]; ++a) {
      for (size_t b = a + 1; b < planes.size() && !corner[i]; ++b) {
        const Vector ab = Cross(*planes[a], *planes[b]);
        for (size_t c = b + 1; c < planes.size() && !corner[i]; ++c) {
          if (std::fabs(Dot(ab, *planes[c])) > 0.1f) corner[i] = 1;
        }
      }
    }
  }
  return corner;
}

}  // namespace

bool VectorSet::contains(const Vector& v) const { return nearAny(items, v, tolerance); }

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

void buildHull(const Mesh& mesh, float scale, CollisionComp& comp, SharedHulls* shared) {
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

  // Welding merges vertices that are close compared with the body's size, which thins a
  // tessellated curve to a few tens of points. A corner of a flat-faced body is never merged
  // away: on a body much longer than it is thick the tolerance spans the thickness, and the
  // hull would lose corners and with them parts of its faces.
  const std::vector<char> corner = cornerVertices(mesh, faceNormals.items);
  VectorSet welded(0.4f * comp.radius);
  const float same = 1e-6f * comp.radius;  // a repeated corner (split vertices) is one point
  for (size_t i = 0; i < mesh.verts.size(); ++i) {
    const Vector p = positionOf(mesh.verts[i]) * scale;
    const bool keep = corner[i] ? !nearAny(welded.items, p, same) : !welded.contains(p);
    if (keep) welded.items.push_back(p);
  }

  comp.edgeDirections = std::move(edgeDirections);
  comp.faceNormals = std::move(faceNormals);
  comp.hullPoints = std::move(welded.items);
  comp.features =
      shared ? shared->featuresOf(comp.hullPoints)
             : std::make_shared<const ConvexFeatures>(buildConvexFeatures(comp.hullPoints));
}
