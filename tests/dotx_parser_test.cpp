// The .x reader on frames, meshes and their sub-blocks, including layouts it must survive.
#include "dotx_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dotx_fixture.h"

namespace {

void expectCorner(const float (&value)[3], float x, float y, float z, const char* what) {
  EXPECT_EQ(value[0], x) << what;
  EXPECT_EQ(value[1], y) << what;
  EXPECT_EQ(value[2], z) << what;
}

DotXFile parseText(const std::string& text) {
  const TokenList tokens = tokenizeFile(text);
  return parseDotX(tokens);
}

}  // namespace

TEST(DotXFrames, AFiveLineFrameGivesOneFrameWithItsMatrix) {
  CapturedStdout out;
  const ParsedFixture x("five_line_frame.x");
  EXPECT_EQ(x.tokens.size(), 3u + 8u);  // the header line, then the frame's eight tokens
  ASSERT_EQ(x.file.frameList.size(), 1u);
  const DotXFrame* frame = x.file.frameList.find("Box01");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->name, "Box01");
  for (int k = 0; k < 16; ++k) EXPECT_EQ(frame->matrix.m[k], Matrix().m[k]) << k;
  const auto lines = out.Lines();
  const int top = lineIndex(lines, "parsing top level frame");
  ASSERT_GE(top, 0);
  EXPECT_EQ(lines[top + 1], "name = Box01");
  EXPECT_GE(lineIndex(lines, "frameList[name].matrix = ", top), 0);
  EXPECT_GE(lineIndex(lines, "iter->first = Box01", top), 0);
  EXPECT_EQ(lineIndex(lines, "dotXToOpenGLMat = "), 0);
}

TEST(DotXFrames, TemplatesRepeatedFramesUnnamedFramesAndNamedMeshes) {
  CapturedStdout out;
  const ParsedFixture x("frames.x");
  // The template is no frame; the two "Root" frames are one entry holding both children.
  ASSERT_EQ(x.file.frameList.size(), 1u);
  const DotXFrame& root = *x.file.frameList.find("Root");
  std::vector<std::string> children;
  for (const auto& [name, child] : root.children) children.push_back(name);
  EXPECT_EQ(children, (std::vector<std::string>{"Left", "Right"}));
  // The unnamed frame and the frame inside it are read and dropped.
  EXPECT_EQ(root.children.find("Hidden"), nullptr);
  EXPECT_EQ(out.Count("name = Hidden"), 1u);  // its sub-frame line is still logged
  ASSERT_NE(root.children.find("Right"), nullptr);
  EXPECT_NE(root.children.find("Right")->children.find("Tip"), nullptr);
  // The matrix is kept in storage order as read.
  EXPECT_EQ(root.matrix.m[5], 2.0f);
  EXPECT_EQ(root.matrix.m[12], 4.0f);
  EXPECT_EQ(root.matrix(2, 3), 6.0f);
  // A named mesh block is read like an unnamed one.
  ASSERT_EQ(root.mesh.verts.size(), 1u);
  EXPECT_EQ(root.mesh.verts[0].pos[0], 9.0f);
  // Frame names are logged depth first.
  const auto lines = out.Lines();
  const int first = lineIndex(lines, "iter->first = Root");
  ASSERT_GE(first, 0);
  EXPECT_EQ(lines[first + 1], "iter->first = Left");
  EXPECT_EQ(lines[first + 2], "iter->first = Right");
  EXPECT_EQ(lines[first + 3], "iter->first = Tip");
}

TEST(DotXFrames, TransformMatrixElementsSkipEmptyPlaces) {
  CapturedStdout out;
  struct Case {
    const char* token;
    float m1, m2, m15;
  };
  const Case cases[] = {
      {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16;;", 2, 3, 16},
      {"1,,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16;;", 2, 3, 16},  // the empty place is stripped
      {"1,2;;", 2, 0, 0},                                       // missing elements are 0
      // Every element followed by an empty place: 47 pieces, and still sixteen numbers.
      {"1,,2,,3,,4,,5,,6,,7,,8,,9,,10,,11,,12,,13,,14,,15,,16;;", 2, 3, 16},
  };
  for (const Case& c : cases) {
    const DotXFile file =
        parseText(std::string("xof Frame F { FrameTransformMatrix { ") + c.token + " } }");
    const Matrix& m = file.frameList.find("F")->matrix;
    EXPECT_EQ(m.m[1], c.m1) << c.token;
    EXPECT_EQ(m.m[2], c.m2) << c.token;
    EXPECT_EQ(m.m[15], c.m15) << c.token;
  }
}

TEST(DotXMesh, VerticesFacesAndPerCornerAttributes) {
  CapturedStdout out;
  const ParsedFixture x("mesh_blocks.x");
  const Mesh& mesh = x.file.frameList.find("Box01")->mesh;
  ASSERT_EQ(mesh.verts.size(), 8u);
  EXPECT_EQ(mesh.verts[6].pos[0], 1.0f);
  EXPECT_EQ(mesh.verts[6].pos[2], 1.0f);
  // The four-cornered face gives its first three corners; the face with corner 8 is dropped.
  ASSERT_EQ(mesh.tris.size(), 2u);
  EXPECT_EQ(mesh.tris[0], Triangle(0, 1, 2));
  EXPECT_EQ(mesh.tris[1], Triangle(4, 5, 6));
  EXPECT_EQ(out.Count("face corner outside the vertex list"), 1u);

  // Normals of vertices 0..7 come from the first eight of the 24 records.
  expectCorner(mesh.tris[0].normals[1], 0, 1, 0, "normal of vertex 1");
  expectCorner(mesh.tris[1].normals[2], 0.5f, 0.5f, 0, "normal of vertex 6");
  // The red record (index, 1, 0, 0, alpha 0.5) gives the corner colour (1, 0, 0).
  expectCorner(mesh.tris[0].colors[0], 1, 0, 0, "colour of vertex 0");
  expectCorner(mesh.tris[1].colors[2], 0.7f, 0.8f, 0.9f, "colour of vertex 6");
  // Five texture coordinates for eight vertices: vertices 5 and 6 have none and stay 0.
  EXPECT_EQ(mesh.tris[1].texCoords[0][0], 0.25f);
  EXPECT_EQ(mesh.tris[1].texCoords[0][1], 0.75f);
  EXPECT_EQ(mesh.tris[1].texCoords[1][0], 0.0f);
  EXPECT_EQ(mesh.tris[1].texCoords[2][1], 0.0f);
  // Materials do not reach the mesh.
  EXPECT_TRUE(mesh.textured);
  EXPECT_EQ(mesh.textureId, Mesh::kNoTexture);

  const auto lines = out.Lines();
  // The counts are printed before any sub-block is parsed.
  const int vertexCount =
      static_cast<int>(std::find(lines.begin(), lines.end(), "8") - lines.begin());
  ASSERT_LT(vertexCount + 1, static_cast<int>(lines.size()));
  EXPECT_EQ(lines[vertexCount + 1], "3");
  const int normals = lineIndex(lines, "Parsing Normals");
  EXPECT_GT(normals, vertexCount);
  // The normal count is checked after the records are read, the others before.
  ASSERT_GE(normals, 0);
  // Reported under the reader's own file name.
  EXPECT_NE(lines[normals + 1].find("dotx_parser.cpp:"), std::string::npos);
  EXPECT_NE(lines[normals + 1].find("WARNING: "), std::string::npos);
  EXPECT_NE(lines[normals + 1].find("vert count not equal to normal count"), std::string::npos);
  EXPECT_EQ(lines[normals + 2], "mesh.verts.size() = 8");
  EXPECT_EQ(lines[normals + 3], "numNormals = 24");
  EXPECT_EQ(lines[normals + 4], "Parsing VertexColors");
  EXPECT_EQ(lines[normals + 5], "Parsing TextureCoords");
  EXPECT_NE(lines[normals + 6].find("vert count not equal to tex coord count"), std::string::npos);
  EXPECT_EQ(lines[normals + 7], "mesh.verts.size() = 8");
  EXPECT_EQ(lines[normals + 8], "numTexCoords = 5");
  // The material list with its nested blocks is passed over and the skin weights still read.
  EXPECT_EQ(lines[normals + 9], "Parsing MaterialList");
  EXPECT_EQ(lines[normals + 10], "Parsing SkinWeights");
}

TEST(DotXMesh, SkinWeights) {
  CapturedStdout out;
  const ParsedFixture mb("mesh_blocks.x");
  const DotXFrame& box = *mb.file.frameList.find("Box01");
  ASSERT_EQ(box.boneInfos.size(), 1u);
  const BoneInfo& bone01 = box.boneInfos[0];
  EXPECT_EQ(bone01.name, "Bone01");
  EXPECT_EQ(bone01.weights.size(), 3u);
  EXPECT_EQ(box.mesh.verts[0].numBones, 1u);
  EXPECT_EQ(box.mesh.verts[1].skinWeights[0], 0.5f);
  // Half the threshold leaves the vertex alone (the pair is still listed).
  EXPECT_EQ(box.mesh.verts[2].numBones, 0u);
  EXPECT_EQ(box.mesh.verts[2].skinWeights[0], 0.0f);
  // The offset matrix loses its scale and keeps its translation.
  EXPECT_EQ(bone01.offsetMatrix(0, 0), 1.0f);
  EXPECT_EQ(bone01.offsetMatrix(2, 2), 1.0f);
  EXPECT_EQ(bone01.offsetMatrix(1, 3), 2.0f);
  EXPECT_EQ(bone01.offsetMatrix(3, 3), 1.0f);

  const ParsedFixture sw("skin_weights.x");
  const DotXFrame& frame = *sw.file.frameList.find("Box01");
  std::vector<std::string> names;
  for (size_t k = 0; k < frame.boneInfos.size(); ++k) {
    EXPECT_EQ(frame.boneInfos[k].id, static_cast<int32_t>(k));  // ids in block order
    names.push_back(frame.boneInfos[k].name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Bone01", "Bone02", "Left Arm", "Bone04", "Bone05"}));
  const Vertex& v0 = frame.mesh.verts[0];
  // Bone04's weight sits exactly on the threshold and is kept; Bone05's is a fifth influence.
  ASSERT_EQ(v0.numBones, 4u);
  const uint32_t ids[] = {0, 1, 2, 3};
  const float weights[] = {0.1f, 0.1f, 0.1f, 0.0001f};
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(v0.boneIndex[s], ids[s]) << s;
    EXPECT_EQ(v0.skinWeights[s], weights[s]) << s;
  }
  EXPECT_EQ(frame.mesh.verts[1].numBones, 1u);
  // Vertices 7 and -1 do not exist: one report for the block, no write.
  EXPECT_EQ(out.Count("skin weight for a vertex outside the vertex list"), 1u);
}

TEST(DotXMesh, BrokenLayoutsStayInsideTheTokens) {
  // Each text cuts a file short or breaks its layout somewhere a parser reads by index.
  const char* texts[] = {
      "xof Frame",
      "xof Frame Box01",
      "xof Frame Box01 {",
      "xof Frame Box01 { Mesh {",
      "xof Frame Box01 { Mesh { 99999999999;",
      "xof Frame Box01 { Mesh { 3; 0;0;0;, 1;1;1;;",
      "xof Frame Box01 { Mesh { 2; 0;0;0;, 1;1;1;; 5; 3;0,1,1;,",
      "xof Frame Box01 { Mesh { 1; 0;0;0;; 1; 3;0,0,0;; MeshNormals { 50; 1;0;0;, } }",
      "xof Frame Box01 { Mesh { 1; 0;0;0;; 1; 3;0,0,0;; MeshTextureCoords {",
      "xof Frame Box01 { Mesh { 1; 0;0;0;; 1; 12;0,0,0;; MeshVertexColors { -4; } }",
      "xof Frame Box01 { Mesh { 1; 0;0;0;; 1; 3;0,-1,nan;; SkinWeights { \"B; 100; 0,",
      "xof Frame Box01 { Mesh { 1; 0;0;0;; 0; SkinWeights { \"B\"; 2; 0, 0;",
      "xof Frame Box01 { Mesh { 1; 0;0;0;; 0; MeshMaterialList { Material {",
      "xof Frame Box01 { FrameTransformMatrix { 1,2,3",
      "xof Frame Box01 { FrameTransformMatrix {",
      "xof AnimationSet A { Animation B { { C } AnimationKey { 0; 1000000;",
      "xof AnimationSet A { Animation B { { C } AnimationKey { 4; 1; 0;16;1,2;;",
      "xof AnimationSet A { Animation B { {",
      "xof } } } Frame X { } }",
  };
  for (const char* text : texts) {
    CapturedStdout out;
    const DotXFile file = parseText(text);
    if (const DotXFrame* box = file.frameList.find("Box01")) {
      for (const Triangle& t : box->mesh.tris)
        for (uint32_t i : t.indices) EXPECT_LT(i, box->mesh.verts.size()) << text;
    }
  }
}

TEST(DotXMesh, DeepFrameNestingIsCutOff) {
  std::string text = "xof ";
  for (int k = 0; k < 5000; ++k) text += "Frame F" + std::to_string(k) + " { ";
  CapturedStdout out;
  const DotXFile file = parseText(text);
  ASSERT_EQ(file.frameList.size(), 1u);
  int depth = 0;
  for (const DotXFrame* f = &file.frameList.begin()->second; !f->children.empty();
       f = &f->children.begin()->second)
    ++depth;
  EXPECT_EQ(depth, kMaxFrameDepth);
  EXPECT_EQ(out.Count("frames nested too deeply"), 1u);
}

TEST(DotXMesh, ALargeMeshReadInPartsKeepsItsOrder) {
  // Lists this long are read by several threads; a face outside the vertex list is still
  // dropped in place, with one warning.
  constexpr size_t kVertices = 100000, kFaces = 150000;
  std::string text = "Mesh {\n" + std::to_string(kVertices) + ";\n";
  for (size_t v = 0; v < kVertices; ++v)
    text += std::to_string(v) + ".0;" + std::to_string(2 * v) + ".0;" + std::to_string(v % 7) +
            ".5;,\n";
  text += std::to_string(kFaces) + ";\n";
  for (size_t f = 0; f < kFaces; ++f) {
    const size_t a = f == 70000 ? kVertices : f % kVertices;
    text += "3;" + std::to_string(a) + "," + std::to_string((f + 1) % kVertices) + "," +
            std::to_string((f + 2) % kVertices) + ";,\n";
  }
  text += "}\n";
  CapturedStdout out;
  const TokenList tokens = tokenizeFile(text);
  DotXFrame frame;
  parseMesh(tokens, 1, frame);
  const Mesh& mesh = frame.mesh;
  ASSERT_EQ(mesh.verts.size(), kVertices);
  for (size_t v = 0; v < kVertices; v += 997) {
    EXPECT_EQ(mesh.verts[v].pos[0], static_cast<float>(v));
    EXPECT_EQ(mesh.verts[v].pos[1], static_cast<float>(2 * v));
    EXPECT_EQ(mesh.verts[v].pos[2], static_cast<float>(v % 7) + 0.5f);
  }
  ASSERT_EQ(mesh.tris.size(), kFaces - 1);
  for (size_t t = 0; t < mesh.tris.size(); t += 1009) {
    const size_t f = t < 70000 ? t : t + 1;  // the face after the dropped one moved up
    EXPECT_EQ(mesh.tris[t].indices[0], f % kVertices) << t;
    EXPECT_EQ(mesh.tris[t].indices[2], (f + 2) % kVertices) << t;
  }
  EXPECT_EQ(out.Count("face corner outside the vertex list"), 1u);
}
