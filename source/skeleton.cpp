// Skeleton clocks, the pose update that builds the skinning palette, and bone lookups.
#include "skeleton.h"

#include "engine_assert.h"
#include "engine_report.h"
#include "system.h"

void Bone::setOffsetMatrix(const Matrix& m) {
  offsetMatrix = m;
  invOffsetMatrix = m;
  invOffsetMatrix.InverseRigid();
}

void Skeleton::advanceTime(double dt) {
  for (AnimTrack& track : boneAnimTracks) track.advanceTime(dt);
}

void Skeleton::setTime(double t) {
  for (AnimTrack& track : boneAnimTracks) track.setTime(t);
}

void Skeleton::scaleTime(double f) {
  for (AnimTrack& track : boneAnimTracks) track.scaleTime(f);
}

void Skeleton::updatePose() {
  const size_t count = bones.size();
  if (count == 0) return;
  boneFrames.resize(count);
  bonePoses.resize(count);

  for (size_t i = 0; i < count; ++i) {
    Bone& bone = bones[i];
    // A bone without a track (a skeleton read from a damaged file) is treated as one without keys.
    if (bone.animated && i < boneAnimTracks.size()) {
      const AnimTrack& track = boneAnimTracks[i];
      boneFrames[i] = track.sample();
      if (boneFrames[i].prevKey != -1) {
        const QuatVec pose = track.framePose(boneFrames[i]);
        bone.trans = pose.t;
        bone.rot = pose.q;
      }
    }
    bonePoses[i] = QuatVec(poseRotation(bone.rot), bone.trans);
  }

  if (count > kMaxBones && !paletteOverflowReported) {
    paletteOverflowReported = true;
    System::GetInstance().Warning(
        RuleMessage(__FILE__, __LINE__,
                    "skeleton has more bones than the palette holds; only the first 40 are posed"));
  }
  if (rootBone >= count) return;

  // Depth first from the root; each stack entry is a bone with its model-space pose. The
  // walk is bounded by the bone count so that a damaged tree with a cycle still ends.
  struct Visit {
    uint32_t bone;
    QuatVec parentPose;
  };
  // Reused across updates: the pose update runs for every model in every frame.
  static thread_local std::vector<Visit> stack;
  stack.clear();
  stack.push_back({rootBone, QuatVec::Identity()});
  size_t visited = 0;
  while (!stack.empty() && visited < count) {
    const Visit visit = stack.back();
    stack.pop_back();
    ++visited;
    ENGINE_ASSERT(visit.bone < count, "a bone index out of range");
    const QuatVec pose = visit.parentPose * bonePoses[visit.bone];
    if (visit.bone < kMaxBones) {
      modelPoses[visit.bone] = pose;
      skinMatrices[visit.bone] = Matrix::FromQuatVec(pose) * bones[visit.bone].offsetMatrix;
    }
    // Pushed in reverse so that children are visited in list order.
    const std::vector<uint32_t>& children = bones[visit.bone].children;
    for (size_t c = children.size(); c-- > 0;)
      if (children[c] < count) stack.push_back({children[c], pose});
  }
}

Bone& Skeleton::findBone(const std::string& boneName) {
  ENGINE_ASSERT(!bones.empty(), "a bone looked up in a skeleton without bones");
  for (Bone& bone : bones)
    if (bone.name == boneName) return bone;
  return bones.front();
}

void Skeleton::setAnimatedTree(uint32_t bone, bool flag) {
  if (bone >= bones.size()) return;
  std::vector<uint32_t> pending{bone};
  size_t visited = 0;
  while (!pending.empty() && visited < bones.size()) {
    const uint32_t b = pending.back();
    pending.pop_back();
    ++visited;
    bones[b].animated = flag;
    for (uint32_t child : bones[b].children)
      if (child < bones.size()) pending.push_back(child);
  }
}
