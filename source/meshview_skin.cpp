// CPU skinning: the full palette by a walk of the bone tree, then one blended matrix per
// vertex applied to its corners.
#include "meshview_skin.h"

#include <cstdint>

#include "engine_assert.h"

// Poses a mesh in two steps that share no state but the caller's vectors. The first walks the
// bones from the root, chaining local poses into one matrix per bone; the second blends those
// matrices per vertex and writes a position and a normal for each triangle corner. The palette
// must be rebuilt after each change of pose, before the corners are skinned.
void BuildFullPalette(const Skeleton& skeleton, std::vector<Matrix>& palette) {
  const size_t count = skeleton.bones.size();
  palette.assign(count, Matrix::Identity());
  // Leaving here keeps the whole palette at identity.
  if (count == 0 || skeleton.rootBone >= count || skeleton.bonePoses.size() < count) return;
  struct Visit {
    uint32_t bone;
    QuatVec parentPose;
  };
  std::vector<Visit> stack{{skeleton.rootBone, QuatVec::Identity()}};
  // Bounded by the bone count, so that a tree with a cycle still ends.
  for (size_t visited = 0; !stack.empty() && visited < count; ++visited) {
    // A copy, because pop_back destroys the entry and push_back may move the others.
    const Visit visit = stack.back();
    stack.pop_back();
    ENGINE_ASSERT(visit.bone < count, "a bone index out of range");
    const QuatVec pose = visit.parentPose * skeleton.bonePoses[visit.bone];
    palette[visit.bone] = Matrix::FromQuatVec(pose) * skeleton.bones[visit.bone].offsetMatrix;
    // Skipping bad child indices here, with the root checked above, keeps the assertion true.
    for (uint32_t child : skeleton.bones[visit.bone].children)
      if (child < count) stack.push_back({child, pose});
  }
}

void SkinCorners(const Mesh& bindMesh, const std::vector<Matrix>& palette,
                 std::vector<float>& positions, std::vector<float>& normals,
                 std::vector<VertexBlend>& blended) {
  const size_t boneCount = palette.size();
  // One blend per vertex, shared by all its corners.
  blended.resize(bindMesh.verts.size());
  for (size_t v = 0; v < bindMesh.verts.size(); ++v) {
    const Vertex& vertex = bindMesh.verts[v];
    Matrix m = Matrix::Zero();
    float total = 0;
    for (int s = 0; s < 4; ++s) {
      const float w = vertex.skinWeights[s];
      total += w;
      if (w == 0 || vertex.boneIndex[s] >= boneCount) continue;
      const Matrix& bone = palette[vertex.boneIndex[s]];
      for (int k = 0; k < 16; ++k) m.m[k] += w * bone.m[k];
    }
    // Weights 0.5 and 0.3 sum to 0.8, so positions are scaled by 1.25; the threshold prevents
    // division by nearly 0.
    blended[v] = total > 0.000001f ? VertexBlend{m, 1.0f / total} : VertexBlend{};
  }
  const size_t corners = bindMesh.tris.size() * 3;
  positions.resize(corners * 3);
  normals.resize(corners * 3);
  for (size_t t = 0; t < bindMesh.tris.size(); ++t) {
    const Triangle& tri = bindMesh.tris[t];
    for (int c = 0; c < 3; ++c) {
      // Triangle 2, corner 1 starts at float (2 * 3 + 1) * 3 = 21.
      const size_t at = (t * 3 + static_cast<size_t>(c)) * 3;
      const uint32_t v = tri.indices[c];
      if (v >= bindMesh.verts.size()) {
        // The vectors are reused, so a skipped corner would keep old values.
        for (int k = 0; k < 3; ++k) positions[at + k] = normals[at + k] = 0;
        continue;
      }
      const Matrix& m = blended[v].matrix;
      const float* p = bindMesh.verts[v].pos;
      const float* n = tri.normals[c];
      const float inv = blended[v].inverseWeight;
      for (int r = 0; r < 3; ++r) {
        positions[at + r] = (m(r, 0) * p[0] + m(r, 1) * p[1] + m(r, 2) * p[2] + m(r, 3)) * inv;
        // Normals are directions, so the translation column is left out.
        normals[at + r] = m(r, 0) * n[0] + m(r, 1) * n[1] + m(r, 2) * n[2];
      }
    }
  }
}
