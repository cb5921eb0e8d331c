// meshview without a window: its options, reading and checking the model's files (damaged
// files included, in process and through the program), framing, playback and CPU skinning.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "meshview_fixture.h"
#include "meshview_model.h"
#include "meshview_options.h"
#include "meshview_playback.h"
#include "meshview_skin.h"
#include "model_files.h"
#include "process_util.h"
#include "test_support.h"

namespace {

using namespace meshview_test;

std::vector<fs::path> corpus(const std::string& kind) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(std::string(TEST_DATA_DIR) + "/fuzz/" + kind))
    files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(MeshviewOptions, ParsesTheCommandLine) {
  const auto o =
      ParseViewerOptions({"--frames", "30", "--time", "0.5", "--paused", "--verbose", "--cpu-skin",
                          "--screenshot", "a.png", "--shaders", "sh", "m.mesh", "s.sk"});
  ASSERT_TRUE(o) << o.error().text;
  EXPECT_EQ(o->frames, 30);
  EXPECT_DOUBLE_EQ(o->startTime, 0.5);
  EXPECT_TRUE(o->paused);
  EXPECT_TRUE(o->verbose);
  EXPECT_TRUE(o->cpuSkin);
  EXPECT_EQ(o->screenshotFile, "a.png");
  EXPECT_EQ(o->shaderDir, "sh");
  EXPECT_EQ(o->meshFile, "m.mesh");
  EXPECT_EQ(o->skeletonFile, "s.sk");
  EXPECT_TRUE(ParseViewerOptions({"--help"})->help);
}

TEST(MeshviewOptions, RejectsMalformedLines) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--frames", "x", "m.mesh"},
      {"--frames", "-1", "m.mesh"},
      {"--time", "inf", "m.mesh"},
      {"--time"},
      {"--bogus", "m.mesh"},
      {"a.mesh", "b.skeleton", "c"},
  };
  for (const auto& args : bad) {
    const auto o = ParseViewerOptions(args);
    ASSERT_FALSE(o) << (args.empty() ? "" : args[0]);
    EXPECT_FALSE(o.error().text.empty());
    // The option at fault, or no place when the files are wrong.
    const bool option = !args.empty() && args[0].rfind("--", 0) == 0;
    EXPECT_EQ(o.error().place, option ? args[0] : "") << o.error().text;
  }
}

TEST(MeshviewModel, DefaultSkeletonIsTheMeshBaseName) {
  EXPECT_EQ(DefaultSkeletonPath("dir/arm.mesh"), "dir/arm.skeleton");
  EXPECT_EQ(DefaultSkeletonPath("dir.v2/arm"), "dir.v2/arm.skeleton");
  EXPECT_EQ(DefaultSkeletonPath("a.b.mesh"), "a.b.skeleton");
  EXPECT_EQ(DefaultSkeletonPath(".hidden"), ".hidden.skeleton");
}

TEST(MeshviewModel, LoadsTheConvertedSampleWithItsSkeleton) {
  const fs::path dir = ScratchDir("load");
  const std::string meshPath = ConvertArm(dir);
  auto model = LoadViewerModel(meshPath, "");
  ASSERT_TRUE(model) << model.error().text;
  EXPECT_EQ(model->skeletonPath, (dir / "arm.skeleton").string());
  EXPECT_EQ(model->skeleton.bones.size(), 3u);
  EXPECT_EQ(model->mesh.verts.size(), 16u);

  // Without a skeleton beside it the mesh is shown unskinned; one named but missing is an error.
  fs::remove(dir / "arm.skeleton");
  model = LoadViewerModel(meshPath, "");
  ASSERT_TRUE(model) << model.error().text;
  EXPECT_TRUE(model->skeletonPath.empty());
  EXPECT_TRUE(model->skeleton.bones.empty());
  const std::string missing = (dir / "none.skeleton").string();
  model = LoadViewerModel(meshPath, missing);
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error().text, "meshview: " + missing + ": cannot open the file");
  EXPECT_EQ(model.error().file, missing);
  EXPECT_EQ(model.error().rule, "cannot open the file");
}

TEST(MeshviewModel, AcceptsMoreBonesThanThePaletteButNoBoneOutsideTheSkeleton) {
  const fs::path dir = ScratchDir("bones");
  Mesh mesh;
  Skeleton skeleton;
  MakeRibbon(50, mesh, skeleton);
  const std::string meshPath = WriteModel(dir, "ribbon", mesh, skeleton);
  auto model = LoadViewerModel(meshPath, "");
  ASSERT_TRUE(model) << model.error().text;
  EXPECT_EQ(model->skeleton.bones.size(), 50u);

  // The same mesh on a skeleton of 10 bones names bones that skeleton lacks.
  Mesh unused;
  Skeleton small;
  MakeRibbon(10, unused, small);
  std::ofstream out(dir / "small.skeleton", std::ios::binary);
  WriteSkeleton(out, small);
  out.close();
  model = LoadViewerModel(meshPath, (dir / "small.skeleton").string());
  ASSERT_FALSE(model);
  const std::string& error = model.error().text;
  EXPECT_EQ(error.rfind("meshview: " + meshPath + ": vertex ", 0), 0u) << error;
  EXPECT_NE(error.find("of a skeleton with 10 bones"), std::string::npos) << error;
}

// Every damaged file of the fuzz corpora, as the mesh and as the skeleton of a sound mesh:
// either it loads, or one line names the file and the broken rule, and nothing else is said.
TEST(MeshviewModel, DamagedFilesGiveOnePlainLine) {
  const fs::path dir = ScratchDir("damaged");
  Mesh mesh;
  Skeleton skeleton;
  MakeRibbon(1, mesh, skeleton);
  const std::string soundMesh = WriteModel(dir, "one", mesh, skeleton);
  size_t rejected = 0;
  for (const std::string kind : {"mesh", "skeleton"}) {
    for (const fs::path& file : corpus(kind)) {
      CapturedLog log;
      const auto model = kind == "mesh" ? LoadViewerModel(file.string(), "")
                                        : LoadViewerModel(soundMesh, file.string());
      EXPECT_EQ(log.Text(), "") << file;
      if (model) continue;
      ++rejected;
      const std::string& error = model.error().text;
      // A skeleton that reads well but does not fit the mesh is the mesh's fault.
      const std::string named =
          error.rfind("meshview: " + soundMesh, 0) == 0 ? soundMesh : file.string();
      EXPECT_EQ(error.rfind("meshview: " + named + ": ", 0), 0u) << error;
      EXPECT_GT(error.size(), ("meshview: " + named + ": ").size());
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
  }
  EXPECT_GT(rejected, 40u) << "the corpora hold mostly damaged files";
}

// The same replay through the program: status 1 and a single line for a damaged file, never a
// crash; a file that happens to be sound opens the window for one frame.
TEST(MeshviewProgram, DamagedFilesEndWithStatusOne) {
  const fs::path dir = ScratchDir("program");
  Mesh mesh;
  Skeleton skeleton;
  MakeRibbon(1, mesh, skeleton);
  const std::string soundMesh = WriteModel(dir, "one", mesh, skeleton);
  for (const std::string kind : {"mesh", "skeleton"}) {
    for (const fs::path& file : corpus(kind)) {
      const std::string args = kind == "mesh" ? "'" + file.string() + "'"
                                              : "'" + soundMesh + "' '" + file.string() + "'";
      const ProcessResult run = RunProcess(std::string(MESHVIEW_PATH) + " --frames 1 " + args);
      ASSERT_TRUE(run.status == 0 || run.status == 1) << file << ": " << run.output;
      if (run.output.rfind("meshview: ", 0) == 0) {
        EXPECT_EQ(run.status, 1) << file;
        EXPECT_EQ(run.Lines().size(), 1u) << file << ": " << run.output;
      }
    }
  }
}

TEST(MeshviewProgram, HelpAndBadUsage) {
  const ProcessResult help = RunProcess(std::string(MESHVIEW_PATH) + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("--screenshot FILE"), std::string::npos);
  const ProcessResult none = RunProcess(std::string(MESHVIEW_PATH));
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.output.find("no model.mesh given"), std::string::npos);
}

TEST(MeshviewModel, PreparesMeshesWithoutColoursOrNormalsToBeSeen) {
  Mesh mesh;
  mesh.addVertex(Vertex(0, 0, 0));
  mesh.addVertex(Vertex(1, 0, 0));
  mesh.addVertex(Vertex(0, 0, -1));
  mesh.addTriangle(0, 1, 2);  // faces up, +y
  mesh.addVertex(Vertex(0, 0, 0));
  mesh.addTriangle(0, 0, 3);  // degenerate: no direction
  Mesh skinned = mesh;
  PrepareForDisplay(skinned, true);
  EXPECT_FALSE(skinned.textured);
  EXPECT_FLOAT_EQ(skinned.tris[0].colors[1][0], 0.8f);
  EXPECT_NEAR(skinned.tris[0].normals[2][1], 1.0f, 1e-6f);
  EXPECT_EQ(skinned.tris[1].normals[0][1], 0.0f);
  // Unskinned, the colour carries the lighting: a face towards the light is lit by
  // 0.45 + 0.55 * 3 / sqrt(14), one without a normal fully.
  PrepareForDisplay(mesh, false);
  EXPECT_NEAR(mesh.tris[0].colors[0][0], 0.8f * (0.45f + 0.55f * 3 / std::sqrt(14.0f)), 1e-5f);
  EXPECT_FLOAT_EQ(mesh.tris[1].colors[0][0], 0.8f);
  // Corner colours of their own are kept.
  Mesh coloured;
  coloured.addVertex(Vertex(0, 0, 0));
  coloured.addTriangle(0, 0, 0);
  coloured.setCornerColor(0, 0, Vector(0.1f, 0.2f, 0.3f));
  PrepareForDisplay(coloured, true);
  EXPECT_FLOAT_EQ(coloured.tris[0].colors[0][2], 0.3f);
  EXPECT_FLOAT_EQ(coloured.tris[0].colors[1][2], 0.0f);
}

TEST(MeshviewFraming, AnySizeFitsTheDepthRangeAndTheView) {
  for (const float half : {0.001f, 0.3f, 1.0f, 40.0f, 700.0f, 1e6f}) {
    MeshBounds bounds;
    bounds.empty = false;
    bounds.lo = Vector(100 * half, -half, -half, 0);
    bounds.hi = Vector(102 * half, half, half, 0);
    const Framing f = FrameBounds(bounds);
    EXPECT_GE(f.radius, 0.5f) << half;
    EXPECT_LE(f.radius, 50.0f) << half;
    EXPECT_NEAR(f.radius, f.scale * std::sqrt(3.0f) * half, 1e-3f * f.radius) << half;
    // The whole sphere lies between the near and far planes, inside the vertical view.
    EXPECT_GT(f.distance - f.radius, 0.1f) << half;
    EXPECT_LT(f.distance + f.radius, 300.0f) << half;
    EXPECT_LT(f.radius / f.distance, std::sin(0.5f * 1.0471965f)) << half;
    EXPECT_NEAR(f.focus.x, f.scale * 101 * half, 1e-3f * f.scale * 101 * half) << half;
    // Scales are powers of ten, so the model's units still read.
    const float exponent = std::log10(f.scale);
    EXPECT_NEAR(exponent, std::round(exponent), 1e-4f) << half;
  }
}

// A scaled model skins to the scaled positions of the model as it was.
TEST(MeshviewFraming, ScalingTheModelScalesEverySkinnedPosition) {
  Mesh mesh;
  Skeleton skeleton;
  MakeRibbon(12, mesh, skeleton);
  Mesh scaledMesh = mesh;
  Skeleton scaledSkeleton = skeleton;
  ScaleModel(scaledMesh, scaledSkeleton, 1000);
  std::vector<float> before, after, normals, scaledNormals;
  std::vector<Matrix> palette;
  std::vector<VertexBlend> blended;
  for (Skeleton* s : {&skeleton, &scaledSkeleton}) {
    s->setTime(0.8);
    s->updatePose();
  }
  BuildFullPalette(skeleton, palette);
  SkinCorners(mesh, palette, before, normals, blended);
  BuildFullPalette(scaledSkeleton, palette);
  SkinCorners(scaledMesh, palette, after, scaledNormals, blended);
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_NEAR(after[i], 1000 * before[i], 2e-3f) << i;
    EXPECT_NEAR(scaledNormals[i], normals[i], 1e-5f) << i;
  }
}

// The model shown in the renderer's right-handed axes skins to the mirror image (z negated) of
// the pose the file's left-handed data gives.
TEST(MeshviewFraming, MirroringTheModelMirrorsEverySkinnedPosition) {
  Mesh mesh;
  Skeleton skeleton;
  MakeRibbon(12, mesh, skeleton);
  // Out of its plane, turning about a slanted axis, with offsets that turn too: every part of
  // a pose then shows the mirror.
  for (Vertex& v : mesh.verts) v.pos[2] = 0.3f * v.pos[0] + 0.1f;
  const Vector axis = Normalized(Vector(1, 2, 3, 0));
  for (AnimTrack& track : skeleton.boneAnimTracks) {
    track.keyFrames[1].rot = Quaternion(std::cos(0.2f), axis * std::sin(0.2f));
    for (AnimKey& key : track.keyFrames) key.trans.z = 0.05f;
  }
  for (Bone& bone : skeleton.bones)
    bone.setOffsetMatrix(Matrix::RotationZYX(0.1f * static_cast<float>(bone.id), 0.2f, 0.3f) *
                         bone.offsetMatrix);
  Mesh mirroredMesh = mesh;
  Skeleton mirroredSkeleton = skeleton;
  MirrorIntoViewAxes(mirroredMesh, mirroredSkeleton);
  std::vector<float> before, after, normals, mirroredNormals;
  std::vector<Matrix> palette;
  std::vector<VertexBlend> blended;
  for (Skeleton* s : {&skeleton, &mirroredSkeleton}) {
    s->setTime(0.8);
    s->updatePose();
  }
  BuildFullPalette(skeleton, palette);
  SkinCorners(mesh, palette, before, normals, blended);
  BuildFullPalette(mirroredSkeleton, palette);
  SkinCorners(mirroredMesh, palette, after, mirroredNormals, blended);
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    const float sign = i % 3 == 2 ? -1.0f : 1.0f;
    EXPECT_NEAR(after[i], sign * before[i], 1e-5f) << i;
    EXPECT_NEAR(mirroredNormals[i], sign * normals[i], 1e-5f) << i;
  }
}

TEST(MeshviewPlayback, PausesStepsAndChangesSpeedWithinBounds) {
  Playback p;
  EXPECT_DOUBLE_EQ(p.Advance(0.5), 0.5);
  p.Faster();
  EXPECT_DOUBLE_EQ(p.Advance(0.5), 1.0);
  p.TogglePause();
  EXPECT_DOUBLE_EQ(p.Advance(0.5), 0);
  p.TogglePause();
  EXPECT_DOUBLE_EQ(p.Step(-1), -1.0 / 60);
  EXPECT_TRUE(p.paused);
  EXPECT_DOUBLE_EQ(p.Step(+1), 1.0 / 60);
  for (int i = 0; i < 20; ++i) p.Faster();
  EXPECT_DOUBLE_EQ(p.speed, Playback::kMaxSpeed);
  for (int i = 0; i < 20; ++i) p.Slower();
  EXPECT_DOUBLE_EQ(p.speed, Playback::kMinSpeed);
}

TEST(MeshviewSkin, BlendsAsTheShaderDoes) {
  Mesh mesh;
  Vertex a(1, 0, 0);
  a.boneIndex[0] = 0, a.boneIndex[1] = 1;
  a.skinWeights[0] = a.skinWeights[1] = 0.25f;  // not normalised: divided by their sum
  a.numBones = 2;
  mesh.addVertex(a);
  mesh.addVertex(Vertex(0, 2, 0));  // no weights: stays where it is
  Vertex c(0, 0, 3);
  c.boneIndex[0] = 1;
  c.skinWeights[0] = 1;
  c.numBones = 1;
  mesh.addVertex(c);
  const uint32_t t = mesh.addTriangle(0, 1, 2);
  for (int k = 0; k < 3; ++k) mesh.setCornerNormal(t, k, Vector(1, 0, 0));
  // Bone 0 moves by +2 in y; bone 1 turns a quarter about z.
  Matrix turn = Matrix::FromQuatTrans(
      Quaternion(std::cos(0.7853982f), Vector(0, 0, std::sin(0.7853982f), 0)), Vector());
  const std::vector<Matrix> palette = {Matrix::Translation(0, 2, 0), turn};
  std::vector<float> positions, normals;
  std::vector<VertexBlend> blended;
  SkinCorners(mesh, palette, positions, normals, blended);
  ASSERT_EQ(positions.size(), 9u);
  const float expected[9] = {0.5f, 1.5f, 0, 0, 2, 0, 0, 0, 3};
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(positions[k], expected[k], 1e-5f) << k;
  // The normal of corner 0 is blended, not normalised: 0.25 (1, 0, 0) + 0.25 (0, 1, 0).
  EXPECT_NEAR(normals[0], 0.25f, 1e-5f);
  EXPECT_NEAR(normals[1], 0.25f, 1e-5f);
  EXPECT_NEAR(normals[7], 1.0f, 1e-5f);
}

TEST(MeshviewSkin, FullPaletteAgreesWithTheEngineWithinItsFortyBones) {
  Mesh mesh;
  Skeleton skeleton;
  MakeRibbon(50, mesh, skeleton);
  skeleton.paletteOverflowReported = true;
  skeleton.setTime(0.7);
  skeleton.updatePose();
  std::vector<Matrix> palette;
  BuildFullPalette(skeleton, palette);
  ASSERT_EQ(palette.size(), 50u);
  for (size_t b = 0; b < Skeleton::kMaxBones; ++b)
    for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(palette[b].m[k], skeleton.skinMatrices[b].m[k]);
  // Beyond the palette the chain goes on curling: the last bone's joint is far from its rest.
  const Vector joint = palette[49] * Vector(0.2f * 49, 0, 0, 1);
  EXPECT_GT(joint.y, 2.0f);
}

}  // namespace

// Files that are no converted model, and models the converter would not have written, are
// refused before a window opens, each in one line that says what to do.
TEST(MeshviewModel, RefusesWhatIsNoConvertedModel) {
  const fs::path dir = ScratchDir("foreign");
  Mesh mesh;
  Skeleton skeleton;
  MakeRibbon(2, mesh, skeleton);
  const std::string sound = WriteModel(dir, "sound", mesh, skeleton);
  std::ofstream(dir / "model.x") << "xof 0303txt 0032\nFrame Box01 { }\n";
  std::ofstream(dir / "disguised.mesh") << "xof 0303txt 0032\nFrame Box01 { }\n";
  std::ofstream(dir / "scene.glb") << "glTF\x02";
  {
    std::ofstream out(dir / "empty.mesh", std::ios::binary);
    WriteMesh(out, Mesh());
  }
  {
    // One bone more than a file may hold, every one in one chain.
    Skeleton big;
    big.bones.resize(kMaxFileBones + 1);
    big.boneAnimTracks.resize(big.bones.size());
    for (uint32_t b = 0; b < big.bones.size(); ++b) {
      big.bones[b].id = b;
      if (b + 1 < big.bones.size()) big.bones[b].children = {b + 1};
    }
    std::ofstream out(dir / "big.skeleton", std::ios::binary);
    WriteSkeleton(out, big);
  }
  fs::create_directories(dir / "folder.mesh");
  ASSERT_EQ(mkfifo((dir / "pipe.mesh").c_str(), 0600), 0);
  const std::string d = dir.string() + "/";
  struct Case {
    std::string mesh, skeleton, error;
  } cases[] = {
      {d + "model.x", "",
       "a DirectX .x model, not a converted one: convert it with meshbake first (meshbake " + d +
           "model.x)"},
      {d + "disguised.mesh", "", "a DirectX .x model, not a converted one"},
      {d + "scene.glb", "", "a binary glTF model, not a converted one"},
      {d + "sound.skeleton", "", "a skeleton file: give the .mesh file"},
      {d + "empty.mesh", "", "the mesh has no vertices"},
      {d + "folder.mesh", "", "not a regular file"},
      {d + "pipe.mesh", "", "not a regular file"},
      {"/dev/zero", "", "not a regular file"},
      {sound, d + "pipe.mesh", "not a regular file"},
      {sound, d + "big.skeleton", "65537 bones, more than the 65536"},
  };
  for (const Case& c : cases) {
    CapturedLog log;
    const auto model = LoadViewerModel(c.mesh, c.skeleton);
    ASSERT_FALSE(model) << c.mesh;
    const std::string& error = model.error().text;
    const std::string named = c.skeleton.empty() ? c.mesh : c.skeleton;
    EXPECT_EQ(error.rfind("meshview: " + named + ": " + c.error, 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(model.error().file, named);
  }
}
