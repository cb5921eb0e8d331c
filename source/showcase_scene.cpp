// Builders of the showcase scene's meshes, skeletons and components (no GL).
#include "showcase_scene.h"

#include <algorithm>
#include <cmath>

#include "primitives.h"

namespace showcase {

namespace {
constexpr float kTwoPi = 6.2831855f;
const Quaternion kIdentity(1, Vector());

// Half the angle goes into the quaternion, and the axis may have any length but zero because it is
// normalised here.
Quaternion aboutAxis(const Vector& axis, float angle) {
  return {std::cos(angle / 2), Normalized(axis) * std::sin(angle / 2)};
}
}  // namespace

Mesh makeSkinnedTube(float radius, float length, int slices, int rings, int boneCount,
                     uint32_t firstBone, float blend, const Vector& tint) {
  const float width = 1.0f;  // the lattice's x becomes the angle around the axis
  Mesh mesh = makeLattice(width, length, slices, rings);
  mesh.name = "SkinnedTube";
  const float segment = length / static_cast<float>(std::max(boneCount, 1));
  for (Vertex& v : mesh.verts) {
    // Angle and height are both read before pos is overwritten below. An x of -0.5 maps to angle
    // 0, and 0.5 to a full turn.
    const float angle = (v.pos[0] / width + 0.5f) * kTwoPi;
    const float y = v.pos[2] + length / 2;
    v.pos[0] = radius * std::cos(angle);
    v.pos[1] = y;
    v.pos[2] = radius * std::sin(angle);

    // The nearest joint. With length 5 and 4 bones a segment is 1.25, so a height of 2.6 gives
    // joint 2 and fromJoint 0.1.
    const int joint = static_cast<int>(std::lround(y / segment));
    const float fromJoint = y - static_cast<float>(joint) * segment;
    // The tube's two ends are not joints between bones. The strict comparison also keeps a blend
    // of 0 out of the division below. A blend above half a segment would make the weights jump
    // midway between joints.
    if (joint >= 1 && joint < boneCount && std::fabs(fromJoint) < blend) {
      // Runs from 0 to 1 across the blend zone, meeting the single-bone weights at both edges. For
      // fromJoint 0.1 and blend 0.4375 it is about 0.61.
      const float upper = (fromJoint + blend) / (2 * blend);
      v.boneIndex[0] = firstBone + static_cast<uint32_t>(joint - 1);
      v.boneIndex[1] = firstBone + static_cast<uint32_t>(joint);
      v.skinWeights[0] = 1 - upper;
      v.skinWeights[1] = upper;
      v.numBones = 2;
    } else {
      // The top ring's height divides to boneCount, one past the last bone, hence the clamp.
      const int bone = std::clamp(static_cast<int>(std::floor(y / segment)), 0, boneCount - 1);
      v.boneIndex[0] = firstBone + static_cast<uint32_t>(bone);
      v.skinWeights[0] = 1;
      v.numBones = 1;
    }
  }
  const float ringLength = length / static_cast<float>(rings);
  for (uint32_t t = 0; t < mesh.tris.size(); ++t) {
    // The ring of a triangle from its lowest corner, for the stripes.
    float lowest = length;
    for (int c = 0; c < 3; ++c) lowest = std::min(lowest, mesh.cornerPos(t, c).y);
    // Adding 0.5 rounds to the nearest ring, so float error in the height cannot flip a stripe.
    const float shade = (static_cast<int>(lowest / ringLength + 0.5f) % 2) ? 1.0f : 0.7f;
    for (int c = 0; c < 3; ++c) {
      const Vector p = mesh.cornerPos(t, c);
      mesh.setCornerNormal(t, c, Normalized(Vector(p.x, 0, p.z)));
      mesh.setCornerColor(t, c, tint * shade);
    }
  }
  mesh.textured = false;
  mesh.colored = true;
  return mesh;
}

Skeleton makeChainSkeleton(const std::string& rootName, const std::string& prefix, int count,
                           float segment, bool tip) {
  Skeleton s;
  const int total = count + 1 + (tip ? 1 : 0);
  for (int i = 0; i < total; ++i) {
    Bone b;
    b.id = static_cast<uint32_t>(i);
    b.name = i == 0 ? rootName : (i <= count ? prefix + std::to_string(i - 1) : prefix + "Tip");
    // A Bone starts with the all-zero quaternion, so the identity must be set explicitly.
    b.rot = kIdentity;
    b.trans = i >= 2 ? Vector(0, segment, 0) : Vector();
    // Bone i rests at height (i - 1) * segment, the sum of the translations up to it: bone 3 with
    // segment 1.5 at 3. The two lines must agree, or the rest pose would distort the mesh.
    b.setOffsetMatrix(Matrix::Translation(0, -segment * static_cast<float>(std::max(i - 1, 0)), 0));
    if (i + 1 < total) b.children.push_back(static_cast<uint32_t>(i + 1));
    s.bones.push_back(b);
    // Tracks are matched to bones by index, so the root and tip get one too.
    s.boneAnimTracks.emplace_back();
  }
  s.rootBone = 0;
  return s;
}

void addBendTracks(Skeleton& skeleton, int count, const Vector& axis, float amplitude,
                   double period, double phaseLag) {
  const float swing[4] = {0, amplitude, 0, -amplitude};
  for (int i = 1; i <= count && i < static_cast<int>(skeleton.bones.size()); ++i) {
    AnimTrack& track = skeleton.boneAnimTracks[i];
    track.keyFrames.clear();
    track.duration = period;
    // The lag shifts which swing each key holds, so the keys stay at the same times.
    const int shift = static_cast<int>(std::lround((i - 1) * phaseLag / (period / 4)));
    for (int k = 0; k < 4; ++k) {
      AnimKey key;
      key.time = period * k / 4;
      key.rot = aboutAxis(axis, swing[(k + 4 - shift % 4) % 4]);
      // Skeleton::updatePose overwrites the translation along with the rotation, so each key must
      // carry the bone's offset or the chain would collapse.
      key.trans = skeleton.bones[i].trans;
      track.keyFrames.push_back(key);
    }
  }
}

std::vector<Vector> loopControlPoints(const Vector& centre, float radius) {
  // Handle length of a quarter circle drawn as one cubic segment.
  const float handle = 0.5522847f * radius;
  std::vector<Vector> points;
  for (int i = 0; i < 4; ++i) {
    const float a0 = kTwoPi * static_cast<float>(i) / 4;
    const float a1 = kTwoPi * static_cast<float>(i + 1) / 4;
    const Vector p0 = centre + Vector(std::cos(a0), 0, std::sin(a0)) * radius;
    const Vector p3 = centre + Vector(std::cos(a1), 0, std::sin(a1)) * radius;
    const Vector t0(-std::sin(a0), 0, std::cos(a0));
    const Vector t1(-std::sin(a1), 0, std::cos(a1));
    points.push_back(p0);
    points.push_back(p0 + t0 * handle);
    // t1 points along the direction of travel, so this handle lies before p3. For radius 3 the
    // first segment's handles are (3, 0, 1.657) and (1.657, 0, 3) from the centre.
    points.push_back(p3 - t1 * handle);
    points.push_back(p3);
  }
  return points;
}

IKComp makeReachingChain(const Skeleton& skeleton, const std::string& rootName,
                         const std::string& targetName, float maxAngle) {
  IKComp ik;
  ik.targetName = targetName;
  ik.baseBone = rootName;
  // The root is left out of the joints, so joint k is bone k + 1.
  for (size_t i = 1; i < skeleton.bones.size(); ++i) {
    IKJoint j;
    j.name = skeleton.bones[i].name;
    j.trans = skeleton.bones[i].trans;
    j.restRot = skeleton.bones[i].rot;
    j.rot = j.restRot;
    j.maxAngle = maxAngle;
    ik.joints.push_back(j);
  }
  // Starts below the last joint, whose own rotation cannot move its origin: four joints give 2, 1,
  // 0. The cast to int comes before the subtraction, so a short chain gives an empty order instead
  // of wrapping.
  for (int k = static_cast<int>(ik.joints.size()) - 2; k >= 0; --k) ik.jointOrder.push_back(k);
  return ik;
}

OcclusionComp occlusionBoxOf(const Mesh& mesh, bool occluder) {
  OcclusionComp box;
  box.isOccluder = occluder;
  // Without vertices the infinite bounds would add up to a NaN centre, so the box keeps its
  // defaults.
  if (mesh.verts.empty()) return box;
  Vector lo(INFINITY, INFINITY, INFINITY), hi(-INFINITY, -INFINITY, -INFINITY);
  for (const Vertex& v : mesh.verts) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], v.pos[a]);
      hi[a] = std::max(hi[a], v.pos[a]);
    }
  }
  box.boxCenter = (lo + hi) * 0.5f;
  box.boxHalfSize = (hi - lo) * 0.5f;
  return box;
}

}  // namespace showcase
