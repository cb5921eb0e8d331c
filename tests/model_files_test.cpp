// Whole .mesh and .skeleton files as --info and the viewer read them: empty models refused,
// and bone trees of any depth checked, stored and printed without recursion, in output that
// grows with the bone count alone.
#include "model_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <sstream>
#include <string>

#include "binary_io.h"
#include "test_support.h"

namespace {

constexpr size_t kChainBones = 100000;

// Bone b is the only child of bone b - 1; every bone has a two-key track.
Skeleton chainSkeleton(size_t count) {
  Skeleton s;
  s.bones.resize(count);
  s.boneAnimTracks.resize(count);
  for (uint32_t b = 0; b < count; ++b) {
    s.bones[b].id = b;
    s.bones[b].name = "b" + std::to_string(b);
    if (b + 1 < count) s.bones[b].children = {b + 1};
    AnimTrack& track = s.boneAnimTracks[b];
    track.duration = 1;
    track.keyFrames.resize(2);
    track.keyFrames[1].time = 0.5;
  }
  return s;
}

Mesh triangleMesh() {
  Mesh mesh;
  mesh.verts = {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0)};
  mesh.tris = {Triangle(0, 1, 2)};
  return mesh;
}

}  // namespace

TEST(ModelFiles, AModelWithNothingToDrawIsRefused) {
  CapturedLog log;
  struct Case {
    const char* fault;
    void (*spoil)(Mesh&);
  } cases[] = {
      {"", [](Mesh&) {}},
      {"the mesh has no vertices", [](Mesh& m) { m = Mesh(); }},
      {"the mesh has no triangles", [](Mesh& m) { m.tris.clear(); }},
  };
  for (const Case& c : cases) {
    Mesh mesh = triangleMesh();
    c.spoil(mesh);
    EXPECT_EQ(FindEmptyMesh(mesh), c.fault);
    std::stringstream file;
    WriteMesh(file, mesh);
    const auto back = ReadCheckedMesh(file, "m.mesh");
    EXPECT_EQ(back ? "" : back.error().rule, c.fault);
    if (!back) {
      EXPECT_EQ(back.error().text, std::string("m.mesh: ") + c.fault);
    }
  }
}

TEST(ModelFiles, AHundredThousandBoneChainIsCheckedStoredAndPrintedLinearly) {
  CapturedLog log;
  const Skeleton chain = chainSkeleton(kChainBones);
  constexpr size_t kAny = std::numeric_limits<size_t>::max();
  EXPECT_EQ(FindSkeletonInconsistency(chain, kAny), "");

  std::stringstream file;
  WriteSkeleton(file, chain);
  const auto back = ReadCheckedSkeleton(file, "chain.skeleton", kAny);
  ASSERT_TRUE(back) << back.error().text;
  ASSERT_EQ(back->bones.size(), kChainBones);
  EXPECT_EQ(back->bones[kChainBones - 2].children,
            std::vector<uint32_t>{static_cast<uint32_t>(kChainBones - 1)});
  file.clear();
  file.seekg(0);
  const auto refused = ReadCheckedSkeleton(file, "chain.skeleton", kMaxFileBones);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().rule.find("more than the 65536"), std::string::npos);

  std::ostringstream tree;
  WriteBoneTree(tree, chain);
  const std::string text = tree.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(kChainBones + 1));
  // Every line is bounded: the indent stops growing and the depth is written instead.
  size_t longest = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) longest = std::max(longest, line.size());
  EXPECT_LT(longest, 2 + 2 * kMaxTreeIndent + 60u);
  EXPECT_NE(text.find("(depth 99999) 99999 \"b99999\": 2 keys"), std::string::npos);
  EXPECT_NE(text.find("\n" + std::string(2 + 2 * 5, ' ') + "5 \"b5\""), std::string::npos);
}

// A bone with many children: each is printed once, in list order, one level below it.
TEST(ModelFiles, AWideTreePrintsEachBoneOnceInListOrder) {
  Skeleton s = chainSkeleton(4);
  s.bones[0].children = {3, 1, 2};
  s.bones[1].children.clear();
  s.bones[2].children.clear();
  std::ostringstream tree;
  WriteBoneTree(tree, s);
  EXPECT_EQ(tree.str(),
            "bone tree (id \"name\": keys, duration):\n"
            "  0 \"b0\": 2 keys, duration 1 s\n"
            "    3 \"b3\": 2 keys, duration 1 s\n"
            "    1 \"b1\": 2 keys, duration 1 s\n"
            "    2 \"b2\": 2 keys, duration 1 s\n");
}
