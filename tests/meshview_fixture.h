// Models for the viewer's tests: the arm sample converted into .mesh and .skeleton files, and
// a ribbon bent by a chain of any number of bones.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "binary_io.h"
#include "dotx_parser.h"
#include "mesh.h"
#include "skeleton.h"
#include "test_support.h"

namespace meshview_test {

namespace fs = std::filesystem;

// A fresh directory for one test, apart from runs of other checkouts at the same time.
inline fs::path ScratchDir(const std::string& name) {
  const fs::path dir =
      fs::path(testing::TempDir()) / ("meshview_" + name + "_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Writes dir/name.mesh and, when it has bones or skeleton is forced, dir/name.skeleton; returns
// the mesh path.
inline std::string WriteModel(const fs::path& dir, const std::string& name, const Mesh& mesh,
                              const Skeleton& skeleton) {
  const fs::path meshPath = dir / (name + ".mesh");
  std::ofstream meshOut(meshPath, std::ios::binary);
  WriteMesh(meshOut, mesh);
  std::ofstream skeletonOut(dir / (name + ".skeleton"), std::ios::binary);
  WriteSkeleton(skeletonOut, skeleton);
  return meshPath.string();
}

// The arm sample through the converter, as meshbake reads it: a tube of three segments on a chain
// of three bones, whose first keys are its rest pose.
inline std::string ConvertArm(const fs::path& dir) {
  CapturedLog quiet;  // the converter's diagnostic lines
  const DotXModel model = loadModel(std::string(TEST_DATA_DIR) + "/skinned_arm.x", {});
  EXPECT_TRUE(model.inputOpened);
  return WriteModel(dir, "arm", model.mesh, model.skeleton);
}

// A ribbon in the z = 0 plane along +x, 0.2 units per bone, 0.6 high, facing +z, with two
// vertex columns per bone, each blended between its bone and the next. Bone b sits at x = 0.2 b
// and is the child of bone b - 1; its track rests at time 0 and curls by 0.12 radians about z
// at time 1 (duration 2), so the rest pose is the bind pose.
inline void MakeRibbon(size_t boneCount, Mesh& mesh, Skeleton& skeleton) {
  constexpr float kBone = 0.2f;
  mesh = Mesh();
  skeleton = Skeleton();
  const size_t columns = 2 * boneCount + 1;
  for (size_t c = 0; c < columns; ++c) {
    const float x = kBone * 0.5f * static_cast<float>(c);
    const size_t b = std::min(c / 2, boneCount - 1);
    const float blend = (c % 2 == 1 && b + 1 < boneCount) ? 0.5f : 0.0f;
    for (float y : {-0.3f, 0.3f}) {
      Vertex v(x, y, 0);
      v.boneIndex[0] = static_cast<uint32_t>(b);
      v.skinWeights[0] = 1 - blend;
      v.numBones = 1;
      if (blend > 0) {
        v.boneIndex[1] = static_cast<uint32_t>(b + 1);
        v.skinWeights[1] = blend;
        v.numBones = 2;
      }
      mesh.addVertex(v);
    }
  }
  for (uint32_t c = 0; c + 1 < columns; ++c) {
    const uint32_t a = 2 * c;
    const uint32_t corners[2][3] = {{a, a + 2, a + 3}, {a, a + 3, a + 1}};
    for (const auto& tri : corners) {
      const uint32_t t = mesh.addTriangle(tri[0], tri[1], tri[2]);
      for (int k = 0; k < 3; ++k) {
        mesh.setCornerNormal(t, k, Vector(0, 0, 1));
        const float shade = 0.3f + 0.7f * static_cast<float>(c) / static_cast<float>(columns);
        mesh.setCornerColor(t, k, Vector(shade, 0.4f, 1 - shade));
      }
    }
  }
  for (size_t b = 0; b < boneCount; ++b) {
    Bone bone;
    bone.id = static_cast<uint32_t>(b);
    bone.name = "Bone" + std::to_string(b);
    if (b + 1 < boneCount) bone.children.push_back(static_cast<uint32_t>(b + 1));
    bone.setOffsetMatrix(Matrix::Translation(-kBone * static_cast<float>(b), 0, 0));
    skeleton.bones.push_back(bone);
    AnimTrack track;
    track.duration = 2;
    const Vector trans(b == 0 ? 0 : kBone, 0, 0, 0);
    const float half = 0.06f;
    AnimKey rest, curl;
    rest.rot = Quaternion(1, Vector());
    rest.trans = trans;
    curl.time = 1;
    curl.rot = Quaternion(std::cos(half), Vector(0, 0, std::sin(half), 0));
    curl.trans = trans;
    track.keyFrames = {rest, curl};
    skeleton.boneAnimTracks.push_back(track);
  }
}

}  // namespace meshview_test
