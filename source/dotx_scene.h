// The grammar reader of .x files as real exporters write them, text, binary or compressed:
// data objects with optional names, nested objects and references, read by the numbers and
// strings they hold whatever their layout in tokens. It gives the frame tree with every
// mesh, the animation sets and the stated tick rate; scene conversion turns that into one
// Mesh and one Skeleton.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "animation_stuff.h"
#include "expected.h"
#include "math3d.h"
#include "mesh.h"
#include "skeleton.h"

struct XSkinWeights {
  std::string bone;
  std::vector<std::pair<uint32_t, float>> weights;  // (vertex of its mesh, weight)
  Matrix offset;                                    // as read
};

struct XMesh {
  std::string name;
  std::vector<Vector> positions;
  std::vector<std::vector<uint32_t>> faces;  // polygons of three or more corners
  std::vector<Vector> normals;
  std::vector<std::vector<uint32_t>> normalFaces;  // per face, the normal of each corner
  std::vector<Vector> texCoords;                   // per vertex
  std::vector<Vector> colors;                      // per vertex (r, g, b)
  std::vector<XSkinWeights> skins;
};

struct XFrameNode {
  std::string name;  // empty for the file's top, which holds the top-level frames and meshes
  Matrix matrix;
  std::vector<XMesh> meshes;
  std::vector<XFrameNode> children;
};

// The key streams of one animated frame, in file ticks.
struct XChannel {
  std::string target;
  std::vector<std::pair<double, Quaternion>> rotations;  // as stored: the file's rotation inverted
  std::vector<std::pair<double, Vector>> positions;
  std::vector<std::pair<double, QuatVec>> matrices;  // whole-matrix keys, scale removed
  // The whole-matrix keys mirror (a negative determinant): each is stored as its matrix times
  // the mirror of z, which leaves a rotation.
  bool mirroredMatrices = false;
};

struct XAnimationSet {
  std::string name;
  std::vector<XChannel> channels;
};

struct XScene {
  XFrameNode top;
  std::vector<XAnimationSet> sets;
  double ticksPerSecond = 0;  // 0 when the file states none
  std::string format;         // "txt ", "bin ", "tzip", "bzip" or "" without a header
};

// The most one input of the given size may expand to, in bytes of inflated text or of the
// converted model: 64 times its size, at least 16 MiB (small files carry small models, whose
// exact ratio does not matter) and at most 1 GiB. The largest real exports stay far below.
constexpr size_t ExpansionBudget(size_t inputBytes) {
  constexpr size_t kFloor = size_t{16} << 20, kCeiling = size_t{1} << 30;
  return inputBytes >= kCeiling / 64 ? kCeiling : std::max(kFloor, 64 * inputBytes);
}

// Reads any .x file from its bytes. The error, when the file is empty, compressed or binary data
// is damaged, or the structure breaks (a block never closes, a count larger than the data after
// it, a corner outside its mesh), names the block at fault as its place where there is one
// ("mesh Body"); the file's name is the caller's to add.
Expected<XScene> readXScene(std::string_view file);

// The file's frames as a tree with mesh and weight counts, its meshes and its animation sets.
std::string describeXScene(const XScene& scene);
