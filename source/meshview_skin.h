// Skinning on the CPU for models with more bones than the shader's palette holds: the palette
// of every bone, and skinned corner positions and normals in the layout of the mesh buffers.
#pragma once

#include <vector>

#include "math3d.h"
#include "mesh.h"
#include "skeleton.h"

// Entry b: the model-space pose of bone b (from the local poses of the last updatePose) times
// its offset matrix, for every bone of the tree under the root. Bones outside it keep identity.
void BuildFullPalette(const Skeleton& skeleton, std::vector<Matrix>& palette);

// What the skinning program computes, per triangle corner, 3 floats each: the position blended
// from up to four bones and divided by the weight sum, and the normal blended likewise (its
// length is left to the lighting). A vertex whose weights sum to nearly 0 stays unskinned.
// Each vertex's blend goes to `blended`, kept by the caller so that skinning every frame
// allocates nothing.
struct VertexBlend {
  Matrix matrix;            // the bone matrices weighted and summed
  float inverseWeight = 1;  // applied to the position only
};
void SkinCorners(const Mesh& bindMesh, const std::vector<Matrix>& palette,
                 std::vector<float>& positions, std::vector<float>& normals,
                 std::vector<VertexBlend>& blended);
