// The grammar reader of real exports: frames, meshes and sets found or chosen, meshes joined
// in place, the stated tick rate, static models, and the binary and compressed encodings.
#include "dotx_scene.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "dotx_fixture.h"
#include "dotx_lexer.h"
#include "dotx_parser.h"

namespace {

// A small rig in the style of real exporters: named blocks, records split by blanks, a
// skinned mesh in "Body", the bones under "Skel", two animation sets.
const std::string kRig = R"(xof 0303txt 0032
template Frame { <3d82ab46-62da-11cf-ab39-0020af71e433> [...] }
AnimTicksPerSecond fps { 24; }
Frame Body {
  FrameTransformMatrix relative { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }
  Mesh body_shape {
    4;
    0; 0; 0;, 1; 0; 0;, 1; 1; 0;, 0; 1; 0;;
    1;
    4; 0, 1, 2, 3;;
    MeshNormals normals { 1; 0;0;1;; 1; 4; 0,0,0,0;; }
    SkinWeights W-B1 { "B1"; 2; 0, 1; 1.0, 0.5;
      1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }
    SkinWeights W-B2 { "B2"; 3; 1, 2, 3; 0.5, 1.0, 1.0;
      1,0,0,0, 0,1,0,0, 0,0,1,0, -1,0,0,1;; }
  }
}
Frame Skel {
  FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }
  Frame B1 {
    FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }
    Frame B2 { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 1,0,0,1;; } }
  }
}
AnimationSet Walk {
  Animation { { B1 } AnimationKey rot { 0; 2; 0;4;1,0,0,0;;, 24;4;1,0,0,0;;; } }
}
AnimationSet Run {
  Animation a2 { { B2 } AnimationKey pos { 2; 3; 0;3;0,0,0;;, 12;3;0,1,0;;, 48;3;0,2,0;;; } }
}
)";

struct Converted {
  DotXModel model;
  std::string log;
};

Converted convert(const std::string& text, const ConvertOptions& options = {}) {
  CapturedStdout out;
  Converted c;
  c.model = convertModel(text, options);
  c.log = out.Text();
  return c;
}

uint32_t boneNamed(const Skeleton& s, const std::string& name) {
  for (uint32_t b = 0; b < s.bones.size(); ++b)
    if (s.bones[b].name == name) return b;
  ADD_FAILURE() << "no bone " << name;
  return 0;
}

}  // namespace

TEST(DotXScene, FramesAndSetsAreFoundByNameOrChosen) {
  struct Case {
    const char* label;
    ConvertOptions options;
    std::vector<std::string> logged;  // choice lines expected in the log
    const char* animatedBone;         // the bone the chosen set animates
    double duration;                  // of that bone's track, seconds
  };
  ConvertOptions named;
  named.meshFrame = "Body", named.rootFrame = "Skel", named.animSet = "Run";
  const Case cases[] = {
      {"names present", named, {}, "B2", 2.0},
      {"names absent",
       {},
       {"mesh frame = Body (Box01 is not a frame with a mesh; chosen: the frame holding the "
        "skinned meshes)",
        "root frame = Skel (Dummy01 is not in the file; chosen: the top of the frames the skin "
        "weights name)",
        "animation set = Walk (Anim-1 is not in the file; chosen: the first set)"},
       "B1",
       1.0},
  };
  for (const Case& c : cases) {
    const Converted r = convert(kRig, c.options);
    ASSERT_EQ(r.model.error, "") << c.label;
    EXPECT_EQ(r.model.mesh.name, "Body") << c.label;
    const Skeleton& s = r.model.skeleton;
    EXPECT_EQ(s.bones[s.rootBone].name, "Skel") << c.label;
    EXPECT_EQ(s.bones.size(), 3u) << c.label;
    EXPECT_EQ(s.boneAnimTracks[boneNamed(s, c.animatedBone)].duration, c.duration) << c.label;
    for (const std::string& line : c.logged)
      EXPECT_NE(r.log.find(line + "\n"), std::string::npos) << c.label << ": " << line;
    if (c.logged.empty()) {
      EXPECT_EQ(r.log.find("chosen"), std::string::npos) << c.label << r.log;
    }
  }
}

TEST(DotXScene, SeveralSkinnedMeshFramesJoinUnderTheirCommonAncestor) {
  // Two skinned meshes in two top-level frames, one of them moved by its frame.
  const std::string text = R"(xof 0303txt 0032
Frame Torso { Mesh a { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;
  SkinWeights { "Hip"; 3; 0,1,2; 1,1,1; 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; } } }
Frame Legs { FrameTransformMatrix { 1,0,0,0,0,1,0,0,0,0,1,0,0,0,5,1;; }
  Mesh b { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;2,1,0;;
  SkinWeights { "Knee"; 1; 2; 1; 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; } } }
Frame Hip { Frame Knee { } }
)";
  const Converted r = convert(text);
  ASSERT_EQ(r.model.error, "");
  EXPECT_NE(r.log.find("mesh frame = (the top of the file)"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("joined meshes = 2"), std::string::npos);
  const Mesh& m = r.model.mesh;
  ASSERT_EQ(m.verts.size(), 6u);
  ASSERT_EQ(m.tris.size(), 2u);
  // The second block's corners are offset by the three vertices before it.
  EXPECT_EQ(m.tris[1].indices[0], 5u);
  EXPECT_EQ(m.tris[1].indices[2], 3u);
  // Placed by its frame: z moved by 5.
  EXPECT_EQ(m.verts[3].pos[2], 5.0f);
  // Its weight lands on its own vertex 2, that is vertex 5 of the joined mesh.
  const Skeleton& s = r.model.skeleton;
  EXPECT_EQ(m.verts[5].numBones, 1u);
  EXPECT_EQ(m.verts[5].boneIndex[0], boneNamed(s, "Knee"));
  EXPECT_EQ(m.verts[3].numBones, 0u);
  EXPECT_EQ(s.bones[s.rootBone].name, "Hip");
  // The offset starts from where the frame put the vertices: it undoes the move.
  const Matrix& offset = s.bones[boneNamed(s, "Knee")].offsetMatrix;
  EXPECT_EQ(offset.m[14], -5.0f);
}

TEST(DotXScene, PolygonsBecomeFansAndNormalsFollowTheirFaceIndices) {
  const Converted r = convert(kRig);
  const Mesh& m = r.model.mesh;
  ASSERT_EQ(m.tris.size(), 2u);  // the quad
  EXPECT_EQ(
      (std::vector<uint32_t>{m.tris[1].indices[0], m.tris[1].indices[1], m.tris[1].indices[2]}),
      (std::vector<uint32_t>{0, 2, 3}));
  // One normal shared by the four corners through the normal faces.
  for (const Triangle& t : m.tris)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(t.normals[c][2], 1.0f);
  // Vertex 1 carries both bones, normalised.
  EXPECT_EQ(m.verts[1].numBones, 2u);
  EXPECT_FLOAT_EQ(m.verts[1].skinWeights[0] + m.verts[1].skinWeights[1], 1.0f);
}

TEST(DotXScene, KeyTimesUseTheStatedTickRateOrMilliseconds) {
  struct Case {
    const char* label;
    std::string ticks;  // the AnimTicksPerSecond line
    double duration;
  };
  const Case cases[] = {
      {"24 ticks per second", "AnimTicksPerSecond { 24; }", 1.0},
      {"4800 ticks per second", "AnimTicksPerSecond fps { 4800; }", 24.0 / 4800},
      {"none stated: milliseconds", "", 0.024},
  };
  for (const Case& c : cases) {
    std::string text = kRig;
    text.replace(text.find("AnimTicksPerSecond fps { 24; }"), 30, c.ticks);
    const Converted r = convert(text);
    ASSERT_EQ(r.model.error, "") << c.label;
    const Skeleton& s = r.model.skeleton;
    EXPECT_DOUBLE_EQ(s.boneAnimTracks[boneNamed(s, "B1")].duration, c.duration) << c.label;
  }
}

TEST(DotXScene, AStaticModelBindsEveryVertexToItsFrameBone) {
  const Converted r = convert(R"(xof 0303txt 0032
Frame Crate { FrameTransformMatrix { 1,0,0,0,0,1,0,0,0,0,1,0,2,0,0,1;; }
  Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; } }
)");
  ASSERT_EQ(r.model.error, "");
  EXPECT_TRUE(r.model.isStatic);
  EXPECT_NE(r.log.find("static model = no skin weights"), std::string::npos);
  const Skeleton& s = r.model.skeleton;
  ASSERT_EQ(s.bones.size(), 1u);
  EXPECT_EQ(s.bones[0].name, "Crate");
  for (const Vertex& v : r.model.mesh.verts) {
    EXPECT_EQ(v.numBones, 1u);
    EXPECT_EQ(v.skinWeights[0], 1.0f);
  }
  EXPECT_EQ(r.model.mesh.verts[0].pos[0], 2.0f);
  // The bone's rest pose and offset cancel: the mesh stays where the frame put it.
  EXPECT_EQ(s.bones[0].offsetMatrix.m[12], -2.0f);
  ASSERT_EQ(s.boneAnimTracks[0].keyFrames.size(), 1u);
  EXPECT_EQ(s.boneAnimTracks[0].keyFrames[0].trans.x, 2.0f);
}

TEST(DotXScene, FilesWithoutAMeshOrWithBrokenStructureFail) {
  const char* const inputs[] = {
      "",
      "xof 0303txt 0032\nFrame A { }\n",
      "xof 0303txt 0032\nFrame A { Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,7;; } }\n",
      "xof 0303txt 0032\nFrame A { Mesh { 30; 0;0;0;;",
      "xof 0303xyz 0032",
      "xof 0303txt 0016\nFrame A {}",
  };
  for (const char* input : inputs) {
    const Converted r = convert(input);
    EXPECT_NE(r.model.error, "") << input;
    // The empty model of an unreadable file: no vertices, one unnamed bone.
    EXPECT_TRUE(r.model.mesh.verts.empty()) << input;
    EXPECT_EQ(r.model.skeleton.bones.size(), 1u) << input;
  }
}

// A fault inside a block names that block as the error's place; one of the file as a whole
// has no place.
TEST(DotXScene, ErrorsNameTheBlockAtFault) {
  struct Case {
    const char* input;
    const char* place;
    const char* rule;
  } cases[] = {
      {"xof 0303txt 0032\nFrame A { Mesh Tri { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,7;; } }\n",
       "mesh Tri", "a face is cut short or names a vertex outside the mesh"},
      {"xof 0303txt 0032\nFrame A { FrameTransformMatrix { 1, 0, 0; } }\n", "matrix of frame A",
       "fewer than 16 numbers"},
      {"xof 0303txt 0032\nFrame A { Mesh { 30; 0;0;0;;", "", "a block never closes"},
  };
  for (const Case& c : cases) {
    const auto scene = readXScene(c.input);
    ASSERT_FALSE(scene) << c.input;
    const ReadError& e = scene.error();
    EXPECT_EQ(e.place, c.place) << c.input;
    EXPECT_EQ(e.rule, c.rule) << c.input;
    EXPECT_EQ(e.text, *c.place ? std::string(c.place) + ": " + c.rule : c.rule) << c.input;
  }
}

namespace {

// Writers of the binary encoding, little-endian token words.
class BinaryX {
 public:
  explicit BinaryX(bool doubles = false) : wide(doubles) {
    bytes = doubles ? "xof 0303bin 0064" : "xof 0303bin 0032";
  }
  BinaryX& word(uint16_t w) { return raw(&w, 2); }
  BinaryX& dword(uint32_t d) { return raw(&d, 4); }
  BinaryX& name(const std::string& n) {
    return word(1).dword(static_cast<uint32_t>(n.size())).raw(n.data(), n.size());
  }
  BinaryX& str(const std::string& s) {
    return word(2).dword(static_cast<uint32_t>(s.size())).raw(s.data(), s.size()).word(0x14);
  }
  BinaryX& open() { return word(0x0a); }
  BinaryX& close() { return word(0x0b); }
  BinaryX& ints(const std::vector<uint32_t>& v) {
    word(6).dword(static_cast<uint32_t>(v.size()));
    for (uint32_t x : v) dword(x);
    return *this;
  }
  BinaryX& floats(const std::vector<double>& v) {
    word(7).dword(static_cast<uint32_t>(v.size()));
    for (double x : v) {
      if (wide)
        raw(&x, 8);
      else {
        const auto f = static_cast<float>(x);
        raw(&f, 4);
      }
    }
    return *this;
  }
  std::string bytes;

 private:
  BinaryX& raw(const void* p, size_t n) {
    bytes.append(static_cast<const char*>(p), n);
    return *this;
  }
  bool wide;
};

// The skinned triangle of the text below, in the binary encoding.
std::string binaryTriangle(bool doubles) {
  BinaryX b(doubles);
  b.word(0x1f).name("Frame").open().word(5).dword(0).dword(0).dword(0).dword(0).close();
  b.name("Frame").name("Arm").open();
  b.name("FrameTransformMatrix")
      .open()
      .floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 2, 0, 1})
      .close();
  b.name("Mesh")
      .name("m")
      .open()
      .ints({3})
      .floats({0, 0, 0, 1, 0, 0, 0, 1.5, 0})
      .ints({1, 3, 0, 1, 2});
  b.name("SkinWeights")
      .open()
      .str("Arm")
      .ints({2, 0, 2})
      .floats({1, 0.25})
      .floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -2, 0, 1})
      .close();
  b.close().close();
  return b.bytes;
}

const std::string kTextTriangle = R"(xof 0303txt 0032
Frame Arm { FrameTransformMatrix { 1,0,0,0,0,1,0,0,0,0,1,0,0,2,0,1;; }
  Mesh m { 3; 0;0;0;, 1;0;0;, 0;1.5;0;; 1; 3;0,1,2;;
    SkinWeights { "Arm"; 2; 0, 2; 1, 0.25; 1,0,0,0,0,1,0,0,0,0,1,0,0,-2,0,1;; } } }
)";

// The compressed encoding: the total size, then blocks of at most blockSize plain bytes, each
// a "CK"-signed raw deflate stream continuing the history of the ones before.
std::string compress(const std::string& plainFile, size_t blockSize) {
  std::string out = plainFile.substr(0, 8) + "bzip" + plainFile.substr(12, 4);
  auto put = [&](uint32_t v, int n) {
    out.append(reinterpret_cast<const char*>(&v), static_cast<size_t>(n));
  };
  put(static_cast<uint32_t>(plainFile.size()), 4);
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  for (size_t at = 16; at < plainFile.size(); at += blockSize) {
    const std::string part = plainFile.substr(at, blockSize);
    std::string packed(part.size() + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data()));
    z.avail_in = static_cast<uInt>(part.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_SYNC_FLUSH);  // each block ends on a byte; the history carries on
    packed.resize(packed.size() - z.avail_out);
    // A final empty stored block closes this block's stream.
    packed += std::string("\x03\x00", 2);
    put(static_cast<uint32_t>(part.size()), 2);
    put(static_cast<uint32_t>(packed.size() + 2), 2);
    out += "CK" + packed;
  }
  deflateEnd(&z);
  return out;
}

void expectSameModel(const DotXModel& a, const DotXModel& b, const std::string& label) {
  ASSERT_EQ(a.error, "") << label;
  ASSERT_EQ(b.error, "") << label;
  ASSERT_EQ(a.mesh.verts.size(), b.mesh.verts.size()) << label;
  for (size_t v = 0; v < a.mesh.verts.size(); ++v)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(a.mesh.verts[v].pos[k], b.mesh.verts[v].pos[k]) << label;
  ASSERT_EQ(a.mesh.tris.size(), b.mesh.tris.size()) << label;
  EXPECT_EQ(a.mesh.tris[0], b.mesh.tris[0]) << label;
  EXPECT_EQ(a.mesh.verts[2].skinWeights[0], b.mesh.verts[2].skinWeights[0]) << label;
  ASSERT_EQ(a.skeleton.bones.size(), b.skeleton.bones.size()) << label;
  for (int k = 0; k < 16; ++k)
    EXPECT_EQ(a.skeleton.bones[0].offsetMatrix.m[k], b.skeleton.bones[0].offsetMatrix.m[k])
        << label;
}

}  // namespace

TEST(DotXScene, BinaryAndCompressedFilesGiveTheTextModel) {
  const Converted text = convert(kTextTriangle);
  ASSERT_EQ(text.model.mesh.verts.size(), 3u);
  EXPECT_EQ(text.model.mesh.verts[2].pos[1], 3.5f);  // placed by the frame
  const std::string bin32 = binaryTriangle(false);
  expectSameModel(text.model, convert(bin32).model, "bin 0032");
  expectSameModel(text.model, convert(binaryTriangle(true)).model, "bin 0064");
  expectSameModel(text.model, convert(compress(bin32, 1 << 15)).model, "bzip, one block");
  // Small blocks make later blocks refer back into earlier ones.
  expectSameModel(text.model, convert(compress(bin32, 40)).model, "bzip, many blocks");
  std::string tzip = compress(kTextTriangle, 50);
  tzip.replace(8, 4, "tzip");
  expectSameModel(text.model, convert(tzip).model, "tzip");
}

TEST(DotXScene, DamagedBinaryAndCompressedFilesAreReported) {
  const std::string bin = binaryTriangle(false);
  const std::string zip = compress(bin, 64);
  // Every cut of either file fails cleanly (the cut at the full size is the file itself).
  for (const std::string* file : {&bin, &zip}) {
    for (size_t n = 4; n < file->size(); ++n) {  // shorter cuts are no header at all
      const auto scene = readXScene(std::string_view(*file).substr(0, n));
      EXPECT_TRUE(!scene || n >= 16) << n;
      if (!scene) {
        EXPECT_NE(scene.error().text, "") << n;
      }
    }
  }
  struct Case {
    const char* label;
    std::string file;
    const char* error;
  };
  std::string badSignature = zip;
  badSignature[24] = 'X';
  std::string bigTotal = zip;
  bigTotal[19] = '\xff';
  std::string badDeflate = zip;
  for (size_t k = 26; k < 40; ++k) badDeflate[k] = '\xff';
  std::string badToken = bin;
  badToken[17] = '\x7f';
  const Case cases[] = {
      {"no CK signature", badSignature, "damaged"},
      {"impossible total size", bigTotal, "would inflate to"},
      {"deflate data broken", badDeflate, "inflate"},
      {"unknown token", badToken, "unknown binary token"},
  };
  for (const Case& c : cases) {
    const auto scene = readXScene(c.file);
    ASSERT_FALSE(scene) << c.label;
    const std::string& error = scene.error().text;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.label << ": " << error;
  }
}

TEST(DotXExporterLayout, TwoMeshBlocksInOneFrameKeepTheirOwnIndices) {
  // The exporter layout, one record per token; the second block's faces, normals and weights
  // refer to its own vertices.
  const std::string text = R"(xof 0302txt 0032
Frame Box01 {
Mesh {
3;
0.0;0.0;0.0;,
1.0;0.0;0.0;,
0.0;1.0;0.0;;
1;
3;0,1,2;;
}
Mesh second {
3;
5.0;0.0;0.0;,
6.0;0.0;0.0;,
5.0;1.0;0.0;;
1;
3;2,1,0;;
MeshNormals {
3;
0.0;0.0;1.0;,
0.0;0.0;1.0;,
0.0;1.0;0.0;;
}
SkinWeights {
"Bone01";
1;
2,
1.0;
1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0;;
}
}
}
Frame Dummy01 {
Frame Bone01 {
}
}
)";
  CapturedStdout out;
  const DotXModel model = convertModel(text, {});
  EXPECT_TRUE(model.exporterLayout);
  const Mesh& m = model.mesh;
  ASSERT_EQ(m.verts.size(), 6u);
  ASSERT_EQ(m.tris.size(), 2u);
  EXPECT_EQ(m.tris[1].indices[0], 5u);
  EXPECT_EQ(m.tris[1].indices[2], 3u);
  // Corner 0 of the second triangle is its block's vertex 2, whose normal is (0, 1, 0).
  EXPECT_EQ(m.tris[1].normals[0][1], 1.0f);
  EXPECT_EQ(m.tris[0].normals[0][2], 0.0f);  // the first block had no normals
  EXPECT_EQ(m.verts[5].numBones, 1u);
  EXPECT_EQ(m.verts[2].numBones, 0u);
}

TEST(DotXScene, StreamsOfDifferentTimesShareKeysAndMatrixKeysCarryBoth) {
  // B1: whole matrices at 0 and 10; B2: a rotation at 0 only and positions at 0, 5, 10.
  std::string text = kRig;
  const size_t sets = text.find("AnimationSet Walk");
  text = text.substr(0, sets) + R"(AnimationSet Mixed {
  Animation { { B1 } AnimationKey { 4; 2;
    0;16;1,0,0,0,0,1,0,0,0,0,1,0,1,2,3,1;;,
    48;16;1,0,0,0,0,1,0,0,0,0,1,0,4,5,6,1;;; } }
  Animation { { B2 } AnimationKey { 0; 1; 0;4;0,0,0,1;;; }
    AnimationKey { 2; 3; 0;3;0,0,0;;, 24;3;0,1,0;;, 48;3;0,2,0;;; } }
}
)";
  const Converted r = convert(text);
  ASSERT_EQ(r.model.error, "");
  const Skeleton& s = r.model.skeleton;
  const AnimTrack& b1 = s.boneAnimTracks[boneNamed(s, "B1")];
  EXPECT_DOUBLE_EQ(b1.duration, 2.0);
  ASSERT_EQ(b1.keyFrames.size(), 1u);  // the key at 48 ends the loop
  EXPECT_EQ(b1.keyFrames[0].trans.x, 1.0f);
  EXPECT_EQ(b1.keyFrames[0].trans.z, 3.0f);
  EXPECT_FLOAT_EQ(std::fabs(b1.keyFrames[0].rot.s), 1.0f);
  const AnimTrack& b2 = s.boneAnimTracks[boneNamed(s, "B2")];
  ASSERT_EQ(b2.keyFrames.size(), 2u);
  // The one rotation holds for every position key; none keeps the all-zero default.
  for (const AnimKey& k : b2.keyFrames) EXPECT_FLOAT_EQ(std::fabs(k.rot.v.z), 1.0f);
  EXPECT_EQ(b2.keyFrames[1].trans.y, 1.0f);
}

// --ticks-per-second: the rate of files that state none, in both readers; a stated rate wins.
TEST(DotXScene, AGivenTickRateTimesFilesThatStateNone) {
  std::string unstated = kRig;
  unstated.replace(unstated.find("AnimTicksPerSecond fps { 24; }"), 30, "");
  const std::string layout = readTextFile(fixturePath("../skinned_box.x"));
  ASSERT_FALSE(layout.empty());
  auto beforeMeshFrame = [&](const std::string& lines) {
    std::string text = layout;
    text.insert(text.find("Frame Box01"), lines);
    return text;
  };
  struct Case {
    const char* label;
    std::string text;
    const char* bone;
    double rate;      // the option, 0 for none
    double duration;  // of the bone's track
    const char* logged;
  };
  const Case cases[] = {
      {"none stated, none given", unstated, "B1", 0, 0.024, nullptr},
      {"none stated, 24 given", unstated, "B1", 24, 1.0,
       "key time unit = 1/24 s (--ticks-per-second)"},
      {"24 stated, 96 given", kRig, "B1", 96, 1.0, "(the file's AnimTicksPerSecond)"},
      {"exporter layout, 500 given", layout, "Bone01", 500, 2.0,
       "key time unit = 1/500 s (--ticks-per-second)"},
      // The template that declares the rate states none; a rate of 0 is passed over.
      {"exporter layout, 1000 stated after the template, 500 given",
       beforeMeshFrame("template AnimTicksPerSecond {\n <9e415a43-7ba6-4a73-8743-b73d47e88476>\n"
                       " DWORD AnimTicksPerSecond;\n}\nAnimTicksPerSecond { 1000; }\n"),
       "Bone01", 500, 1.0, "key time unit = 1/1000 s (the file's AnimTicksPerSecond)"},
      {"exporter layout, 250 stated after 0",
       beforeMeshFrame("AnimTicksPerSecond { 0; }\n"
                       "AnimTicksPerSecond fps { 250; }\n"),
       "Bone01", 0, 4.0, "key time unit = 1/250 s (the file's AnimTicksPerSecond)"},
  };
  for (const Case& c : cases) {
    ConvertOptions options;
    options.ticksPerSecond = c.rate;
    const Converted r = convert(c.text, options);
    ASSERT_EQ(r.model.error, "") << c.label;
    const Skeleton& s = r.model.skeleton;
    EXPECT_DOUBLE_EQ(s.boneAnimTracks[boneNamed(s, c.bone)].duration, c.duration) << c.label;
    if (c.logged != nullptr) {
      EXPECT_NE(r.log.find(c.logged), std::string::npos) << c.label;
    } else {
      EXPECT_EQ(r.log.find("key time unit"), std::string::npos) << c.label;
    }
  }
}

// Line ends of carriage return and line feed read as line feeds wherever they are, also when the
// only one is deep inside a long text (looked for in parts side by side). Left in, it would
// join the brace that opens a frame ("{\r"), and the frame would be lost.
TEST(DotXScene, CarriageReturnsBeforeLineFeedsChangeNothing) {
  const std::string layout = readTextFile(fixturePath("../skinned_box.x"));
  ASSERT_FALSE(layout.empty());
  const size_t afterHeader = layout.find('\n') + 1;
  std::string padded = layout;
  padded.insert(afterHeader, std::string(300000, '\n'));
  auto withCrlfAt = [](std::string text, size_t lineFeed) {
    text.insert(text.find('\n', lineFeed), "\r");
    return text;
  };
  std::string everyLine;
  for (char c : layout) everyLine += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const Converted plain = convert(layout);
  ASSERT_EQ(plain.model.error, "");
  const Converted paddedPlain = convert(padded);
  struct Case {
    const char* label;
    std::string text;
    const Converted& expected;
  };
  const Case cases[] = {
      {"every line", everyLine, plain},
      {"the mesh frame's line, deep in a long text", withCrlfAt(padded, padded.find("Frame Box01")),
       paddedPlain},
      {"the root frame's line, deep in a long text",
       withCrlfAt(padded, padded.find("Frame Dummy01")), paddedPlain},
  };
  for (const Case& c : cases) {
    const Converted r = convert(c.text);
    EXPECT_EQ(r.log, c.expected.log) << c.label;
    ASSERT_EQ(r.model.mesh.verts.size(), c.expected.model.mesh.verts.size()) << c.label;
    for (size_t v = 0; v < r.model.mesh.verts.size(); ++v)
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(r.model.mesh.verts[v].pos[k], c.expected.model.mesh.verts[v].pos[k]) << c.label;
    EXPECT_EQ(r.model.skeleton.bones.size(), c.expected.model.skeleton.bones.size()) << c.label;
  }
}

// A frame or set named by the user that the file lacks fails the conversion with what the file
// holds; the same names as defaults are chosen around.
TEST(DotXScene, GivenNamesMustBeInTheFile) {
  const std::string layout = readTextFile(fixturePath("../skinned_box.x"));
  struct Case {
    const char* label;
    const std::string& text;
    const char* meshFrame;
    const char* rootFrame;
    const char* animSet;
    const char* error;  // nullptr: converts
  };
  const Case cases[] = {
      {"all present", kRig, "Body", "Skel", "Run", nullptr},
      {"no such mesh frame", kRig, "Torso", nullptr, nullptr,
       "no frame named Torso (frames with a mesh: Body)"},
      {"a mesh frame without a mesh", kRig, "Skel", nullptr, nullptr,
       "frame Skel holds no mesh (frames with a mesh: Body)"},
      {"no such root frame", kRig, nullptr, "Hips", nullptr,
       "no frame named Hips (frames: Body, Skel, B1, B2)"},
      {"no such set", kRig, nullptr, nullptr, "Jump",
       "no animation set named Jump (animation sets: Walk, Run)"},
      {"no such set, exporter layout", layout, nullptr, nullptr, "Walk",
       "no animation set named Walk (animation sets: Anim-1)"},
  };
  for (const Case& c : cases) {
    ConvertOptions options;
    if (c.meshFrame) options.meshFrame = c.meshFrame, options.meshFrameGiven = true;
    if (c.rootFrame) options.rootFrame = c.rootFrame, options.rootFrameGiven = true;
    if (c.animSet) options.animSet = c.animSet, options.animSetGiven = true;
    const Converted r = convert(c.text, options);
    if (c.error == nullptr) {
      EXPECT_EQ(r.model.error, "") << c.label;
      EXPECT_EQ(r.log.find("chosen"), std::string::npos) << c.label;
    } else {
      EXPECT_EQ(r.model.error, c.error) << c.label;
      EXPECT_TRUE(r.model.mesh.verts.empty()) << c.label;
    }
  }
}
