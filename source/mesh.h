// The in-memory model of a mesh shared by the engine and the converter: vertices with up to
// four bone influences, triangles with per-corner attributes, and the engine's drawing state.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "math3d.h"

struct Vertex {
  float pos[3] = {0, 0, 0};
  uint32_t boneIndex[4] = {0, 0, 0, 0};
  float skinWeights[4] = {0, 0, 0, 0};
  // Slots at and beyond numBones hold index 0 and weight 0.
  uint32_t numBones = 0;

  Vertex() = default;
  Vertex(float x, float y, float z) : pos{x, y, z} {}
};

struct Triangle {
  uint32_t indices[3] = {0, 0, 0};
  // Per corner, in the order of indices.
  float normals[3][3] = {};
  float colors[3][3] = {};
  float texCoords[3][2] = {};
  // Carried through the files unchanged; nothing interprets them.
  float reservedA[3][3] = {};
  float reservedB[3][3] = {};

  Triangle() = default;
  Triangle(uint32_t a, uint32_t b, uint32_t c) : indices{a, b, c} {}
};

// Triangles are the same triangle when they use the same vertices in the same order;
// (0, 1, 2) and (1, 2, 0) differ.
inline bool operator==(const Triangle& a, const Triangle& b) {
  return a.indices[0] == b.indices[0] && a.indices[1] == b.indices[1] &&
         a.indices[2] == b.indices[2];
}

struct Mesh {
  // Texture name meaning "no texture".
  static constexpr uint32_t kNoTexture = 0xFFFFFFFFu;
  // Slots of the GL vertex buffers, one entry per triangle corner.
  enum BufferSlot { kPositionBuffer = 0, kColorBuffer = 1, kTexCoordBuffer = 2, kNormalBuffer = 3 };

  std::vector<Vertex> verts;
  std::vector<Triangle> tris;
  std::string name;
  bool textured = true;
  bool colored = true;
  bool reservedFlagA = true;
  bool reservedFlagB = false;
  uint32_t textureId = kNoTexture;
  Vector reservedVectors[3];
  float reservedScalar = 0;

  // Drawing state of the engine only: never written to files, copied with the mesh. The GL
  // names are plain integers so that the converter builds without GL.
  bool buffersBuilt = false;
  std::array<uint32_t, 4> buffers = {0, 0, 0, 0};
  // Client-side skin arrays: four weights and four bone indices (as floats) per triangle corner.
  std::vector<float> skinWeightArray = std::vector<float>(1, 0.0f);
  std::vector<float> boneIndexArray = std::vector<float>(1, 0.0f);

  uint32_t addVertex(const Vertex& vertex);
  // Returns the index of an equal triangle when there is one (a linear search: building a
  // mesh triangle by triangle is quadratic, and the de-duplication is relied on).
  uint32_t addTriangle(const Triangle& triangle);
  uint32_t addTriangle(uint32_t a, uint32_t b, uint32_t c);

  Vector triNormal(uint32_t t) const;
  Vector cornerPos(uint32_t t, int corner) const;
  void setCornerNormal(uint32_t t, int corner, const Vector& n);
  void setCornerColor(uint32_t t, int corner, const Vector& rgb);
  void setCornerTexCoord(uint32_t t, int corner, float u, float v);
  void normalizeCornerNormals();
  // Positions p become the x, y, z of m * (p, 1); normals are left alone.
  void transformPositions(const Matrix& m);
  // Used weights sum to 1 afterwards, unless they summed to nearly 0.
  void normalizeSkinWeights();
};
