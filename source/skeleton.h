// The bone tree of a model with one animation track per bone, and the pose and skinning
// palette that animation builds from it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "animation_stuff.h"
#include "math3d.h"

struct Bone {
  uint32_t id = 0;  // index in the skeleton's bones and boneAnimTracks
  std::string name;
  // Current local pose relative to the parent, set by animation.
  Vector trans;
  Quaternion rot{0, Vector()};
  std::vector<uint32_t> children;
  Matrix offsetMatrix;     // mesh space into bone space: the inverse of the rest pose
  Matrix invOffsetMatrix;  // the rest pose in mesh space
  // When false the skeleton update keeps the current local pose (set by hand or by IK).
  bool animated = true;

  void setOffsetMatrix(const Matrix& m);
  Matrix poseMatrix() const { return Matrix::FromQuatTrans(rot, trans); }
};

// Skin data of one bone as the converter reads it.
struct BoneInfo {
  std::string name;
  int32_t id = 0;  // index of this record in its list; becomes the bone id
  Matrix offsetMatrix;
  std::vector<std::pair<int32_t, float>> weights;  // (vertex index, weight)
};

// The rotation a local pose composes with: the all-zero quaternion (what a bone or key without a
// rotation holds) has the identity as its matrix, so it turns nothing; multiplied in as it is,
// it would shrink every child onto its parent.
inline Quaternion poseRotation(const Quaternion& rot) {
  return Dot(rot, rot) == 0 ? Quaternion() : rot;
}

struct Skeleton {
  // Size of the skinning palette and of the shader's bone matrix array.
  static constexpr size_t kMaxBones = 40;

  // Working state of the pose update; never written to files.
  std::vector<AnimFrame> boneFrames;
  std::array<Matrix, kMaxBones> skinMatrices;
  std::vector<QuatVec> bonePoses;
  std::array<QuatVec, kMaxBones> modelPoses;

  std::vector<AnimTrack> boneAnimTracks;
  std::vector<Bone> bones;
  uint32_t rootBone = 0;

  void advanceTime(double dt);
  void setTime(double t);
  void scaleTime(double f);
  // Samples the animated bones, then walks the tree from rootBone into modelPoses and
  // skinMatrices (model pose times offset matrix).
  void updatePose();
  // The first bone of that name, or the first bone when none has it (bones must not be empty).
  Bone& findBone(const std::string& boneName);
  void setAnimatedTree(uint32_t bone, bool flag);
  // Bones past the palette are never posed (see updatePose): they stand at the identity.
  QuatVec modelPose(uint32_t boneIndex) const {
    return boneIndex < kMaxBones ? modelPoses[boneIndex] : QuatVec::Identity();
  }

  // Bones beyond the palette are reported once per skeleton.
  bool paletteOverflowReported = false;
};
