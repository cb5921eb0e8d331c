// The viewer's CPU skinning of a model beyond the shader's palette: the full palette and the
// skinned corners of a 5041-vertex grid on 50 bones, each vertex on two of them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "meshview_skin.h"

namespace {

// A 71 x 71 grid in rows of bands, each band blended between two neighbouring bones of a chain.
void makeModel(size_t boneCount, Mesh& mesh, Skeleton& skeleton) {
  constexpr int kSide = 71;
  for (int r = 0; r < kSide; ++r)
    for (int c = 0; c < kSide; ++c) {
      Vertex v(static_cast<float>(c) * 0.1f, static_cast<float>(r) * 0.1f, 0);
      const float band = static_cast<float>(r) * static_cast<float>(boneCount - 1) / kSide;
      v.boneIndex[0] = static_cast<uint32_t>(band);
      v.boneIndex[1] = v.boneIndex[0] + 1;
      v.skinWeights[1] = band - std::floor(band);
      v.skinWeights[0] = 1 - v.skinWeights[1];
      v.numBones = 2;
      mesh.verts.push_back(v);
    }
  for (uint32_t r = 0; r + 1 < kSide; ++r)
    for (uint32_t c = 0; c + 1 < kSide; ++c) {
      const uint32_t a = r * kSide + c;
      mesh.tris.emplace_back(a, a + 1, a + kSide + 1);
      mesh.tris.emplace_back(a, a + kSide + 1, a + kSide);
    }
  for (size_t b = 0; b < boneCount; ++b) {
    Bone bone;
    bone.id = static_cast<uint32_t>(b);
    if (b + 1 < boneCount) bone.children.push_back(static_cast<uint32_t>(b + 1));
    bone.rot = Quaternion(std::cos(0.05f), Vector(0, 0, std::sin(0.05f), 0));
    bone.trans = Vector(0, 0.14f, 0, 0);
    skeleton.bones.push_back(bone);
    skeleton.boneAnimTracks.emplace_back();
  }
  skeleton.paletteOverflowReported = true;
  skeleton.updatePose();
}

void BM_CpuSkinning(benchmark::State& state) {
  Mesh mesh;
  Skeleton skeleton;
  makeModel(static_cast<size_t>(state.range(0)), mesh, skeleton);
  std::vector<Matrix> palette;
  std::vector<float> positions, normals;
  std::vector<VertexBlend> blended;
  for (auto _ : state) {
    BuildFullPalette(skeleton, palette);
    SkinCorners(mesh, palette, positions, normals, blended);
    benchmark::DoNotOptimize(positions.data());
  }
  state.counters["vertices"] = static_cast<double>(mesh.verts.size());
  state.counters["corners"] = static_cast<double>(mesh.tris.size() * 3);
}
BENCHMARK(BM_CpuSkinning)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
