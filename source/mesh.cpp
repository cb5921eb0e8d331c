// Operations of the mesh record.
#include "mesh.h"

// Appends vertices and triangles to a mesh and edits their attributes in place. Triangles refer to
// vertices by the index addVertex returns, so vertices come first. Indices are not range-checked,
// and equal vertices are not merged.
uint32_t Mesh::addVertex(const Vertex& vertex) {
  verts.push_back(vertex);
  return static_cast<uint32_t>(verts.size() - 1);
}

// Equality looks at the vertex indices alone, so when a match is found the new triangle's normals,
// colors and texture coordinates are dropped.
uint32_t Mesh::addTriangle(const Triangle& triangle) {
  for (size_t i = 0; i < tris.size(); ++i)
    if (tris[i] == triangle) return static_cast<uint32_t>(i);
  tris.push_back(triangle);
  return static_cast<uint32_t>(tris.size() - 1);
}

uint32_t Mesh::addTriangle(uint32_t a, uint32_t b, uint32_t c) {
  return addTriangle(Triangle(a, b, c));
}

Vector Mesh::cornerPos(uint32_t t, int corner) const {
  const float* p = verts[tris[t].indices[corner]].pos;
  return {p[0], p[1], p[2], 0};
}

// Counter-clockwise corners face the viewer: (0,0,0), (1,0,0), (0,1,0) give (0,0,1). A triangle
// without area gives non-numbers.
Vector Mesh::triNormal(uint32_t t) const {
  const Vector p0 = cornerPos(t, 0);
  return Normalized(Cross(cornerPos(t, 1) - p0, cornerPos(t, 2) - p0));
}

void Mesh::setCornerNormal(uint32_t t, int corner, const Vector& n) {
  float* out = tris[t].normals[corner];
  out[0] = n.x, out[1] = n.y, out[2] = n.z;
}

void Mesh::setCornerColor(uint32_t t, int corner, const Vector& rgb) {
  float* out = tris[t].colors[corner];
  out[0] = rgb.x, out[1] = rgb.y, out[2] = rgb.z;
}

void Mesh::setCornerTexCoord(uint32_t t, int corner, float u, float v) {
  tris[t].texCoords[corner][0] = u;
  tris[t].texCoords[corner][1] = v;
}

void Mesh::normalizeCornerNormals() {
  for (Triangle& tri : tris) {
    for (float* n : tri.normals) {
      const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      // A zero normal has no direction to keep; dividing would make it a non-number.
      if (length == 0) continue;
      const float inv = 1.0f / length;
      n[0] *= inv, n[1] *= inv, n[2] *= inv;
    }
  }
}

void Mesh::transformPositions(const Matrix& m) {
  for (Vertex& v : verts) {
    // The 1 lets the translation act; the resulting w is discarded without a division, so m should
    // be affine.
    const Vector p = m * Vector(v.pos[0], v.pos[1], v.pos[2], 1);
    v.pos[0] = p.x, v.pos[1] = p.y, v.pos[2] = p.z;
  }
}

void Mesh::normalizeSkinWeights() {
  for (Vertex& v : verts) {
    float* w = v.skinWeights;
    const float sum = ((w[0] + w[1]) + w[2]) + w[3];
    // Vertices without influences stay at zero instead of becoming non-numbers. Weights 1, 1, 2, 0
    // become 0.25, 0.25, 0.5, 0.
    if (std::fabs(sum) < 0.0000001f) continue;
    for (int i = 0; i < 4; ++i) w[i] /= sum;
  }
}
