// Builders of the showcase scene: the skinned tube and its chain skeleton, the bend tracks,
// the closed curve, the reaching arm and the occlusion boxes.
#include "showcase_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "curve_follow.h"
#include "primitives.h"
#include "process_util.h"

using namespace showcase;

namespace {

// Where the palette puts a vertex: the weighted blend of its bones' skin matrices.
Vector skinned(const Skeleton& s, const Vertex& v) {
  Vector out;
  const Vector p(v.pos[0], v.pos[1], v.pos[2], 1);
  for (uint32_t k = 0; k < v.numBones; ++k) {
    out += (s.skinMatrices[v.boneIndex[k]] * p) * v.skinWeights[k];
  }
  out.w = 0;
  return out;
}

Vector position(const Vertex& v) { return Vector(v.pos[0], v.pos[1], v.pos[2]); }

}  // namespace

TEST(ShowcaseTube, VerticesSitOnTheTubeWithBlendedWeights) {
  const float radius = 0.5f, length = 4, blend = 0.3f;
  const int bones = 4;
  const Mesh tube = makeSkinnedTube(radius, length, 12, 16, bones, 1, blend, Vector(1, 0.5f, 0));
  ASSERT_FALSE(tube.tris.empty());
  int blended = 0;
  for (const Vertex& v : tube.verts) {
    EXPECT_NEAR(std::hypot(v.pos[0], v.pos[2]), radius, 1e-5f);
    EXPECT_GE(v.pos[1], -1e-5f);
    EXPECT_LE(v.pos[1], length + 1e-5f);
    float sum = 0;
    for (uint32_t k = 0; k < v.numBones; ++k) {
      EXPECT_GE(v.boneIndex[k], 1u);
      EXPECT_LE(v.boneIndex[k], uint32_t(bones));
      sum += v.skinWeights[k];
    }
    EXPECT_NEAR(sum, 1, 1e-6f);
    // The lower bone is the one whose segment holds the height, or its neighbour at a joint.
    const float y = v.pos[1];
    const float fromJoint = y - std::round(y);  // segments are 1 long
    if (v.numBones == 2) {
      ++blended;
      EXPECT_LT(std::fabs(fromJoint), blend + 1e-5f);
      EXPECT_EQ(v.boneIndex[1], v.boneIndex[0] + 1);
      // The upper bone's share grows with the height across the joint.
      EXPECT_NEAR(v.skinWeights[1], (fromJoint + blend) / (2 * blend), 1e-5f);
    } else {
      EXPECT_EQ(v.numBones, 1u);
      const float nearest = std::round(y);  // ends of the tube have no joint to blend across
      if (nearest >= 1 && nearest <= bones - 1) {
        EXPECT_GE(std::fabs(fromJoint), blend - 1e-5f);
      }
    }
  }
  EXPECT_GT(blended, 0);
}

TEST(ShowcaseTube, FacesAndNormalsPointOutward) {
  const Mesh tube = makeSkinnedTube(1, 3, 10, 6, 3, 1, 0.2f, Vector(0, 1, 0));
  for (uint32_t t = 0; t < tube.tris.size(); ++t) {
    Vector centre;
    for (int c = 0; c < 3; ++c) centre += tube.cornerPos(t, c) * (1.0f / 3);
    const Vector radial = Normalized(Vector(centre.x, 0, centre.z));
    EXPECT_GT(Dot(tube.triNormal(t), radial), 0.5f) << t;
    for (int c = 0; c < 3; ++c) {
      const float* n = tube.tris[t].normals[c];
      const Vector p = tube.cornerPos(t, c);
      EXPECT_NEAR(Dot(Vector(n[0], n[1], n[2]), Normalized(Vector(p.x, 0, p.z))), 1, 1e-5f);
    }
  }
}

TEST(ShowcaseSkeleton, RestPoseLeavesTheMeshInPlace) {
  Skeleton s = makeChainSkeleton("root", "seg", 4, 1.25f, true);
  ASSERT_EQ(s.bones.size(), 6u);
  EXPECT_EQ(s.bones[1].name, "seg0");
  EXPECT_EQ(s.bones[5].name, "segTip");
  EXPECT_EQ(s.boneAnimTracks.size(), s.bones.size());
  s.updatePose();
  const QuatVec tip = s.modelPose(5);
  EXPECT_NEAR(tip.t.y, 5.0f, 1e-5f);
  const Mesh tube = makeSkinnedTube(0.5f, 5, 8, 20, 4, 1, 0.3f, Vector(1, 1, 1));
  for (const Vertex& v : tube.verts) {
    EXPECT_NEAR(Length(skinned(s, v) - position(v)), 0, 1e-5f);
  }
}

TEST(ShowcaseSkeleton, BendTracksSwingAndLoop) {
  const double period = 4;
  const float amplitude = 0.5f;
  Skeleton s = makeChainSkeleton("root", "seg", 3, 1, false);
  addBendTracks(s, 3, Vector(0, 0, 1), amplitude, period, 0);
  const Mesh tube = makeSkinnedTube(0.3f, 3, 8, 12, 3, 1, 0.25f, Vector(1, 1, 1));
  // The vertex highest on the tube.
  const Vertex* top = &tube.verts[0];
  for (const Vertex& v : tube.verts) {
    if (v.pos[1] > top->pos[1]) top = &v;
  }
  auto topAt = [&](double t) {
    s.setTime(t);
    s.updatePose();
    return skinned(s, *top);
  };
  const Vector rest = topAt(0);
  EXPECT_NEAR(Length(rest - position(*top)), 0, 1e-4f);
  const Vector left = topAt(period / 4);  // every bone turned +amplitude about z
  const Vector right = topAt(3 * period / 4);
  EXPECT_LT(left.x, rest.x - 1);  // three links bent the same way throw the top aside
  EXPECT_GT(right.x, rest.x + 1);
  EXPECT_NEAR(Dot(s.bones[1].rot,
                  Quaternion(std::cos(-amplitude / 2), Vector(0, 0, std::sin(-amplitude / 2)))),
              1, 1e-5f);
  EXPECT_NEAR(Length(topAt(period - 1e-6) - rest), 0, 1e-3f);  // the loop closes
}

TEST(ShowcaseCurve, LoopIsClosedAndRound) {
  const Vector centre(-5, 0, 7);
  const float radius = 3;
  const std::vector<Vector> points = loopControlPoints(centre, radius);
  ASSERT_EQ(points.size(), 16u);
  for (size_t s = 0; s < 4; ++s) {
    const Vector end = points[4 * s + 3];
    const Vector nextStart = points[(4 * (s + 1)) % 16];
    EXPECT_NEAR(Length(end - nextStart), 0, 1e-5f) << s;
  }
  CurveFollowComp follower(points, SpeedProfile{0.2f, 0.8f, 4});
  for (int i = 0; i <= 64; ++i) {
    const Vector p = follower.curvePoint(i / 64.0f);
    EXPECT_NEAR(Length(p - centre), radius, 0.01f * radius) << i;
    EXPECT_NEAR(p.y, centre.y, 1e-5f);
  }
  EXPECT_NEAR(follower.loopLength, 2 * 3.14159265f * radius, 0.02f * radius);
}

// The arm of the scene reaches a fixed target over the frames, as the AnimationManager runs
// it: pose update, then the chain step.
TEST(ShowcaseArm, ReachesForItsTarget) {
  Skeleton s = makeChainSkeleton("armBase", "arm", 3, 1.5f, true);
  for (Bone& b : s.bones) b.animated = false;
  IKComp ik = makeReachingChain(s, "armBase", "ball", 1.3f);
  ASSERT_EQ(ik.joints.size(), 4u);
  EXPECT_EQ(ik.joints.back().name, "armTip");
  EXPECT_EQ(ik.jointOrder, (std::vector<int>{2, 1, 0}));

  const Vector target(2.5f, 0.5f, 0.5f);
  float first = 0, last = 0;
  for (int frame = 0; frame < 400; ++frame) {
    s.updatePose();
    last = Length(s.modelPose(4).t - target);
    if (frame == 0) first = last;
    ccdStep(ik.joints, ik.jointOrder, target);
    copyJointRotations(ik.joints, s);
  }
  EXPECT_GT(first, 3.0f);
  EXPECT_LE(last, kIKReachDistance + 0.05f);
}

TEST(ShowcaseOcclusion, BoxBoundsTheMesh) {
  const OcclusionComp wall = occlusionBoxOf(makeBox(2, 2, 2, 4, 3, 0.5f), true);
  EXPECT_TRUE(wall.isOccluder);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(wall.boxCenter[a], 0, 1e-5f);
  EXPECT_NEAR(wall.boxHalfSize.x, 2, 1e-5f);
  EXPECT_NEAR(wall.boxHalfSize.y, 1.5f, 1e-5f);
  EXPECT_NEAR(wall.boxHalfSize.z, 0.25f, 1e-5f);
  const OcclusionComp tube =
      occlusionBoxOf(makeSkinnedTube(1, 4, 8, 4, 2, 1, 0.2f, Vector()), false);
  EXPECT_FALSE(tube.isOccluder);
  EXPECT_NEAR(tube.boxCenter.y, 2, 1e-5f);
  EXPECT_NEAR(tube.boxHalfSize.y, 2, 1e-5f);
  EXPECT_NEAR(tube.boxHalfSize.x, 1, 1e-5f);
}

// The whole scene without a window: it builds without GL, every object is there, nothing is
// reported, and the arm's ball falls onto the ground and rests there.
TEST(ShowcaseRun, HeadlessSceneBuildsAndSettles) {
  const std::string dump =
      (std::filesystem::temp_directory_path() / "showcase_headless.json").string();
  std::filesystem::remove(dump);
  const ProcessResult run =
      RunProcess(std::string(PHYSDEMO_PATH) +
                 " --showcase --headless --fixed-step --frames 240 --dump " + dump);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("WARNING"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("ERROR"), std::string::npos) << run.output;
  std::ifstream in(dump);
  std::set<std::string> names;
  float ballY = -100;
  for (std::string line; std::getline(in, line);) {
    const size_t n = line.find("\"name\":\"") + 8;
    const std::string name = line.substr(n, line.find('"', n) - n);
    names.insert(name);
    if (name == kArmTarget) {
      const size_t p = line.find("\"position\":[") + 12;
      ballY = std::stof(line.substr(line.find(',', p) + 1));
    }
  }
  for (const char* name : {"GROUND_PLANE", kBender, kWalker, kArm, kArmTarget, "wall0", "wall2",
                           "hidden1", "front0", "open0", "behindCamera"}) {
    EXPECT_TRUE(names.count(name)) << name;
  }
  EXPECT_EQ(names.size(), 15u);
  EXPECT_NEAR(ballY, 0.5f, 0.1f) << "radius 0.5 resting on the ground's top face";
}
