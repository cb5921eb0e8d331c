// Assembly of the mesh and the skeleton from a parsed model: bone ids, tracks, durations.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "binary_io.h"
#include "dotx_fixture.h"
#include "dotx_parser.h"

namespace {

const char* const kHeader = "xof 0302txt 0032\n";

// A mesh frame with skin-weight blocks for the given bones, one vertex each, full weight.
std::string meshFrame(std::initializer_list<const char*> bones) {
  std::string text = "Frame Box01 {\n Mesh {\n 1;\n 0.0;0.0;0.0;;\n 0;\n";
  for (const char* bone : bones)
    text += std::string(" SkinWeights {\n \"") + bone +
            "\";\n 1;\n 0;\n 1.0;\n "
            "1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,5.0,1.0;;\n }\n";
  return text + " }\n}\n";
}

std::string animation(const char* frame, std::initializer_list<int> times) {
  std::string text = std::string(" Animation A-") + frame + " {\n { " + frame +
                     " }\n AnimationKey {\n 2;\n " + std::to_string(times.size()) + ";\n";
  for (int t : times) {
    text += ' ';
    text += std::to_string(t);
    text += ";3;1.0,2.0,3.0;;,\n";
  }
  return text + " }\n }\n";
}

}  // namespace

TEST(DotXSkeleton, TheSkinnedBoxFixture) {
  CapturedStdout out;
  const DotXModel model = loadDotX(std::string(TEST_DATA_DIR) + "/skinned_box.x");
  EXPECT_TRUE(model.inputOpened);
  const Skeleton& s = model.skeleton;
  ASSERT_EQ(s.bones.size(), 3u);
  ASSERT_EQ(s.boneAnimTracks.size(), 3u);
  // Skin bones keep their block ids; the root frame without weights is numbered after them.
  EXPECT_EQ(s.bones[0].name, "Bone01");
  EXPECT_EQ(s.bones[1].name, "Bone02");
  EXPECT_EQ(s.bones[2].name, "Dummy01");
  EXPECT_EQ(s.rootBone, 2u);
  EXPECT_EQ(s.bones[2].children, std::vector<uint32_t>{0});
  EXPECT_EQ(s.bones[0].children, std::vector<uint32_t>{1});
  EXPECT_EQ(FindSkeletonInconsistency(s), "");
  // Bone02's offset matrix translates by -1 along z; its inverse is the rest pose.
  EXPECT_EQ(s.bones[1].offsetMatrix(2, 3), -1.0f);
  EXPECT_EQ(s.bones[1].invOffsetMatrix(2, 3), 1.0f);
  // Keys 0, 500, 1000 ms: two keys in seconds, sorted, and a loop of 1 s.
  const AnimTrack& bone01 = s.boneAnimTracks[0];
  EXPECT_EQ(bone01.duration, 1.0);
  ASSERT_EQ(bone01.keyFrames.size(), 2u);
  EXPECT_EQ(bone01.keyFrames[0].time, 0.0);
  EXPECT_EQ(bone01.keyFrames[1].time, 0.5);
  EXPECT_EQ(bone01.keyFrames[0].trans, Vector(0, 0, -1, 0));
  // Weights are normalised: vertex 4 has 0.25 of Bone01 and 0.75 of Bone02.
  const Vertex& v4 = model.mesh.verts[4];
  ASSERT_EQ(v4.numBones, 2u);
  EXPECT_FLOAT_EQ(v4.skinWeights[0] + v4.skinWeights[1], 1.0f);
  EXPECT_EQ(model.mesh.tris.size(), 12u);
  EXPECT_EQ(FindMeshInconsistency(model.mesh), "");
  EXPECT_EQ(out.Count("skeleton.boneAnimTracks[boneID].keyFrames.size() = "), 3u);
}

TEST(DotXSkeleton, Durations) {
  struct Case {
    std::initializer_list<int> times;
    double duration;
    std::vector<double> keys;
  };
  const Case cases[] = {
      {{250}, 0.0, {0.25}},                // one key: no loop, the key stays
      {{0, 1000}, 1.0, {0.0}},             // the last key only closes the loop
      {{2000, 0, 1000}, 2.0, {0.0, 1.0}},  // sorted before the last is taken off
      {{}, 0.0, {}},
  };
  for (const Case& c : cases) {
    CapturedStdout out;
    const std::string text = std::string(kHeader) + meshFrame({}) +
                             "Frame Dummy01 {\n}\nAnimationSet Anim-1 {\n" +
                             animation("Dummy01", c.times) + "}\n";
    const DotXModel model = convertDotX(text);
    ASSERT_EQ(model.skeleton.boneAnimTracks.size(), 1u);
    const AnimTrack& track = model.skeleton.boneAnimTracks[0];
    EXPECT_EQ(track.duration, c.duration) << c.times.size();
    std::vector<double> keys;
    for (const AnimKey& k : track.keyFrames) keys.push_back(k.time);
    EXPECT_EQ(keys, c.keys) << c.times.size();
    // Every key that stays is logged, a lone key too.
    EXPECT_EQ(out.Count("skeleton.boneAnimTracks[boneID].keyFrames[i].time = "), c.keys.size());
  }
}

TEST(DotXSkeleton, ASkinBoneAtTheRootKeepsItsBlockId) {
  CapturedStdout out;
  const std::string text = std::string(kHeader) + meshFrame({"Other", "Dummy01"}) +
                           "Frame Dummy01 {\n Frame Child {\n }\n}\nAnimationSet Anim-1 {\n" +
                           animation("Dummy01", {0}) + animation("Child", {0}) + "}\n";
  const DotXModel model = convertDotX(text);
  const Skeleton& s = model.skeleton;
  EXPECT_EQ(s.rootBone, 1u);
  ASSERT_EQ(s.bones.size(), 3u);
  EXPECT_EQ(s.bones[1].name, "Dummy01");
  EXPECT_EQ(s.bones[2].name, "Child");
  EXPECT_EQ(s.bones[1].children, std::vector<uint32_t>{2});
  // The weight block's bone that is no frame stays a default bone.
  EXPECT_EQ(s.bones[0].name, "");
  EXPECT_EQ(s.bones[1].offsetMatrix(2, 3), 5.0f);
}

TEST(DotXSkeleton, AModelWithoutItsFramesGivesTheEmptyFiles) {
  CapturedStdout out;
  const DotXModel model = convertDotX("");
  EXPECT_TRUE(model.mesh.verts.empty());
  ASSERT_EQ(model.skeleton.bones.size(), 1u);
  EXPECT_EQ(model.skeleton.bones[0].name, "");
  EXPECT_EQ(model.skeleton.rootBone, 0u);
  // The root frame has no name: nothing is reported as unmatched.
  EXPECT_EQ(out.Count("Could not match"), 0u);
  std::ostringstream mesh, skeleton;
  WriteMesh(mesh, model.mesh);
  WriteSkeleton(skeleton, model.skeleton);
  EXPECT_EQ(mesh.str().size(), 80u);
  EXPECT_EQ(skeleton.str().size(), 160u);
}

TEST(DotXSkeleton, AFrameNameUsedTwiceInTheTreeKeepsTheBonesATree) {
  const char* trees[] = {
      "Frame Dummy01 {\n Frame A {\n Frame A {\n }\n }\n}\n",
      "Frame Dummy01 {\n Frame Dummy01 {\n }\n}\n",
      "Frame Dummy01 {\n Frame A {\n Frame B {\n }\n }\n Frame B {\n }\n}\n",
  };
  for (const char* tree : trees) {
    CapturedStdout out;
    const DotXModel model = convertDotX(std::string(kHeader) + meshFrame({}) + tree);
    EXPECT_EQ(FindSkeletonInconsistency(model.skeleton), "") << tree;
    EXPECT_EQ(out.Count("bone frame name used twice in the tree"), 1u) << tree;
  }
}

TEST(DotXSkeleton, OtherFrameAndSetNames) {
  CapturedStdout out;
  std::string text = std::string(kHeader) + meshFrame({"Hip"});
  text.replace(text.find("Box01"), 5, "Body");
  text += "Frame Root {\n Frame Hip {\n }\n}\nAnimationSet Walk {\n" + animation("Root", {0, 40}) +
          animation("Hip", {0, 20, 40}) + "}\n";
  const DotXModel model = convertDotX(text, "Body", "Root", "Walk");
  ASSERT_EQ(model.skeleton.bones.size(), 2u);
  EXPECT_EQ(model.skeleton.bones[0].name, "Hip");
  EXPECT_EQ(model.skeleton.bones[1].name, "Root");
  EXPECT_EQ(model.mesh.verts.at(0).numBones, 1u);
  EXPECT_EQ(model.skeleton.boneAnimTracks[0].keyFrames.size(), 2u);
  EXPECT_EQ(out.Count("Could not match"), 0u);
}
