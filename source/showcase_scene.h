// The showcase scene: skinned and animated tubes, a curve follower, an inverse-kinematics arm
// and a row of occluders. The builders here make its meshes, skeletons and components from the
// primitives; showcase_scene_gl.cpp puts them into the scene.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ik.h"
#include "math3d.h"
#include "mesh.h"
#include "occlusion_comp.h"
#include "skeleton.h"

class GameLogic;

namespace showcase {

// A tube along +y from 0 to length, a lattice of slices x rings wrapped around the y axis,
// skinned to boneCount consecutive bones from firstBone (bone k owns heights k..k+1 segment
// lengths). Within `blend` of each joint the weights pass linearly from one bone to the next.
// Corner normals point away from the axis; the corner colour is the tint, lighter on every
// other ring so that bending shows.
Mesh makeSkinnedTube(float radius, float length, int slices, int rings, int boneCount,
                     uint32_t firstBone, float blend, const Vector& tint);

// Bone 0 is the root rootName at the origin; bones 1..count are prefix + "0".."count-1", each
// the child of the one before, each segment long along +y (the first at the root's origin);
// with tip, one more bone prefix + "Tip" at the end of the last segment. Offset matrices are
// the inverses of these rest poses; one track per bone, none with keys.
Skeleton makeChainSkeleton(const std::string& rootName, const std::string& prefix, int count,
                           float segment, bool tip);

// Gives every chain bone (bones 1..count) a looping swing about axis: 0, +amplitude, 0,
// -amplitude at quarters of the period, each bone lagging the one below by phaseLag seconds.
void addBendTracks(Skeleton& skeleton, int count, const Vector& axis, float amplitude,
                   double period, double phaseLag);

// A closed loop of four cubic segments approximating a circle in the horizontal plane, each
// segment with its own four points (the end of one is the start of the next).
std::vector<Vector> loopControlPoints(const Vector& centre, float radius);

// The joints of a chain skeleton from makeChainSkeleton (with tip): each bone's rest pose,
// free by maxAngle around it, adjusted from the tip side down.
IKComp makeReachingChain(const Skeleton& skeleton, const std::string& rootName,
                         const std::string& targetName, float maxAngle);

// The box that bounds the mesh's vertices, in the mesh's frame.
OcclusionComp occlusionBoxOf(const Mesh& mesh, bool occluder);

// Object names of the scene.
inline constexpr const char* kBender = "bender";
inline constexpr const char* kWalker = "walker";
inline constexpr const char* kWalkerPath = "walkerPath";
inline constexpr const char* kArm = "ikArm";
inline constexpr const char* kArmTarget = "ikTarget";

// H: the key that toggles the occlusion view.
inline constexpr int kKeyH = 72;

// The row of three walls (occluders) with a box hidden behind each, a ball in front of the
// middle one, two objects in the open and one far behind the camera; every one of them has an
// occlusion box. Needs a GL context (the meshes get their buffers).
void AddOccluderRow();
// Builds the whole scene into the ObjectManager and sends its events (GameLogic Init).
void BuildShowcaseScene(GameLogic& logic);
// The showcase's own keys, once per GameLogic Update.
void UpdateShowcaseKeys(GameLogic& logic);

}  // namespace showcase
