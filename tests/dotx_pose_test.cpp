// Converted models posed as the engine poses them, against the pose the .x file describes: its
// vertices times the frames above them at the time of a key (the file's own matrices, with no
// conversion of rotations), for mirrored frames, the root the bones need and meshes that move
// rigidly with an animated frame; with the options that name frames, sets and the tick rate.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dotx_fixture.h"
#include "dotx_parser.h"
#include "meshview_skin.h"

namespace {

// A frame of the test scene: its parent (-1 at the top), its transform and its whole-matrix
// keys by time in milliseconds.
struct Frame {
  std::string name;
  int parent = -1;
  Matrix matrix;
  std::map<int, Matrix> keys;
};
struct Skin {
  std::string bone;
  std::vector<std::pair<int, float>> weights;
};
struct TestMesh {
  int frame;
  std::vector<Vector> verts;
  std::vector<std::array<int, 3>> faces;
  std::vector<Skin> skins;  // bind matrices are made from the frames at rest
};
struct Scene {
  std::vector<Frame> frames;
  std::vector<TestMesh> meshes;
  std::string header = "xof 0303txt 0032\n";

  int index(const std::string& name) const {
    for (size_t f = 0; f < frames.size(); ++f)
      if (frames[f].name == name) return static_cast<int>(f);
    ADD_FAILURE() << "no frame " << name;
    return 0;
  }
  // The frame's transform to the top of the file at a key time (its rest transform without one).
  Matrix world(int f, int time) const {
    Matrix m;
    for (; f >= 0; f = frames[f].parent) {
      const auto key = frames[f].keys.find(time);
      m = (key != frames[f].keys.end() ? key->second : frames[f].matrix) * m;
    }
    return m;
  }
  Matrix rest(int f) const { return world(f, -1); }
};

Matrix translation(float x, float y, float z) { return Matrix::Translation(x, y, z); }
Matrix rotationZ(float a) { return Matrix::RotationZYX(0, 0, a); }
Matrix rotationY(float a) { return Matrix::RotationZYX(0, a, 0); }
Matrix scaled(float x, float y, float z) {
  Matrix m;
  m(0, 0) = x, m(1, 1) = y, m(2, 2) = z;
  return m;
}
// Blender's exporter puts its scene under a frame that swaps y and z.
Matrix swapYZ() {
  Matrix m = Matrix::Zero();
  m(0, 0) = 1, m(1, 2) = 1, m(2, 1) = 1, m(3, 3) = 1;
  return m;
}

// The inverse of a transform of rotations, mirrors, scales and a translation.
Matrix inverseAffine(const Matrix& a) {
  auto cofactor = [&](int r, int c) {
    const int r0 = (r + 1) % 3, r1 = (r + 2) % 3, c0 = (c + 1) % 3, c1 = (c + 2) % 3;
    return a(r0, c0) * a(r1, c1) - a(r0, c1) * a(r1, c0);
  };
  const float det = a(0, 0) * cofactor(0, 0) + a(0, 1) * cofactor(0, 1) + a(0, 2) * cofactor(0, 2);
  Matrix r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r(i, j) = cofactor(j, i) / det;
  for (int i = 0; i < 3; ++i)
    r(i, 3) = -(r(i, 0) * a(0, 3) + r(i, 1) * a(1, 3) + r(i, 2) * a(2, 3));
  return r;
}

std::string matrixText(const Matrix& m) {
  std::ostringstream os;
  os.precision(9);
  for (int e = 0; e < 16; ++e) os << (e ? "," : "") << m.m[e];
  return os.str();
}

std::string toText(const Scene& scene) {
  std::ostringstream os;
  os.precision(9);
  os << scene.header;
  std::function<void(int, int)> frame = [&](int f, int depth) {
    const std::string pad(static_cast<size_t>(depth) * 2, ' ');
    os << pad << "Frame " << scene.frames[f].name << " {\n"
       << pad << " FrameTransformMatrix { " << matrixText(scene.frames[f].matrix) << ";; }\n";
    for (const TestMesh& mesh : scene.meshes) {
      if (mesh.frame != f) continue;
      os << pad << " Mesh {\n" << pad << "  " << mesh.verts.size() << ";\n";
      for (size_t v = 0; v < mesh.verts.size(); ++v)
        os << pad << "  " << mesh.verts[v].x << ";" << mesh.verts[v].y << ";" << mesh.verts[v].z
           << ";" << (v + 1 < mesh.verts.size() ? "," : ";") << "\n";
      os << pad << "  " << mesh.faces.size() << ";\n";
      for (size_t t = 0; t < mesh.faces.size(); ++t)
        os << pad << "  3;" << mesh.faces[t][0] << "," << mesh.faces[t][1] << ","
           << mesh.faces[t][2] << ";" << (t + 1 < mesh.faces.size() ? "," : ";") << "\n";
      for (const Skin& skin : mesh.skins) {
        // The bind matrix takes the mesh's own space to the bone's, both at rest.
        const Matrix offset =
            inverseAffine(scene.rest(scene.index(skin.bone))) * scene.rest(mesh.frame);
        os << pad << "  SkinWeights { \"" << skin.bone << "\"; " << skin.weights.size() << "; ";
        for (size_t k = 0; k < skin.weights.size(); ++k)
          os << (k ? "," : "") << skin.weights[k].first;
        os << "; ";
        for (size_t k = 0; k < skin.weights.size(); ++k)
          os << (k ? "," : "") << skin.weights[k].second;
        os << "; " << matrixText(offset) << ";; }\n";
      }
      os << pad << " }\n";
    }
    for (size_t c = 0; c < scene.frames.size(); ++c)
      if (scene.frames[c].parent == f) frame(static_cast<int>(c), depth + 1);
    os << pad << "}\n";
  };
  for (size_t f = 0; f < scene.frames.size(); ++f)
    if (scene.frames[f].parent < 0) frame(static_cast<int>(f), 0);
  os << "AnimationSet Take {\n";
  for (const Frame& f : scene.frames) {
    if (f.keys.empty()) continue;
    os << " Animation { { " << f.name << " }\n  AnimationKey { 4; " << f.keys.size() << ";\n";
    size_t k = 0;
    for (const auto& [time, m] : f.keys)
      os << "   " << time << "; 16; " << matrixText(m) << ";;" << (++k < f.keys.size() ? "," : ";")
         << "\n";
    os << "  }\n }\n";
  }
  os << "}\n";
  return os.str();
}

// Where the file puts each vertex of the joined mesh at a key time: a skinned vertex by its
// bones and bind matrices, any other by the frames above its mesh.
std::vector<Vector> filePose(const Scene& scene, int time) {
  std::vector<Vector> out;
  for (const TestMesh& mesh : scene.meshes) {
    std::vector<Vector> sum(mesh.verts.size(), Vector());
    std::vector<float> total(mesh.verts.size(), 0);
    for (const Skin& skin : mesh.skins) {
      const int bone = scene.index(skin.bone);
      const Matrix offset = inverseAffine(scene.rest(bone)) * scene.rest(mesh.frame);
      const Matrix m = scene.world(bone, time) * offset;
      for (const auto& [v, w] : skin.weights) {
        const Vector& p = mesh.verts[static_cast<size_t>(v)];
        sum[static_cast<size_t>(v)] =
            sum[static_cast<size_t>(v)] + m * Vector(p.x, p.y, p.z, 1) * w;
        total[static_cast<size_t>(v)] += w;
      }
    }
    const Matrix rigid = scene.world(mesh.frame, time);
    for (size_t v = 0; v < mesh.verts.size(); ++v) {
      const Vector& p = mesh.verts[v];
      out.push_back(total[v] > 0 ? sum[v] * (1 / total[v]) : rigid * Vector(p.x, p.y, p.z, 1));
    }
  }
  return out;
}

// Where the engine puts each vertex of the converted model at a time in seconds.
std::vector<Vector> enginePose(DotXModel& model, double seconds) {
  Skeleton& s = model.skeleton;
  s.setTime(seconds);
  s.updatePose();
  std::vector<Matrix> palette;
  BuildFullPalette(s, palette);
  std::vector<float> positions, normals;
  std::vector<VertexBlend> blended;
  SkinCorners(model.mesh, palette, positions, normals, blended);
  std::vector<Vector> out(model.mesh.verts.size());
  for (size_t t = 0; t < model.mesh.tris.size(); ++t)
    for (int c = 0; c < 3; ++c) {
      const float* p = &positions[(t * 3 + static_cast<size_t>(c)) * 3];
      out[model.mesh.tris[t].indices[c]] = Vector(p[0], p[1], p[2], 0);
    }
  return out;
}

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

// The engine's pose is the file's at every key time of the scene (and at rest).
void expectFilePose(const Scene& scene, DotXModel& model, const std::string& label) {
  std::vector<int> times;
  for (const Frame& f : scene.frames)
    for (const auto& [t, m] : f.keys) times.push_back(t);
  int last = 0;
  for (int t : times) last = std::max(last, t);
  for (int t : times) {
    if (t == last) continue;  // the loop's end: the first key again
    const std::vector<Vector> expected = filePose(scene, t);
    const std::vector<Vector> posed = enginePose(model, t * 0.001);
    ASSERT_EQ(posed.size(), expected.size()) << label;
    for (size_t v = 0; v < expected.size(); ++v)
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(posed[v][k], expected[v][k], 1e-4f)
            << label << ": vertex " << v << " axis " << k << " at " << t << " ms";
  }
}

// Two bones under a root; a skinned mesh in a frame of its own under the root; both bones
// animated by whole-matrix keys.
Scene rig(const Matrix& top, const Matrix& root, const Matrix& arm) {
  Scene s;
  s.frames = {{"Scene", -1, top, {}},
              {"Root", 0, root, {}},
              {"Hips", 1, translation(0, 1, 0), {}},
              {"Arm", 2, arm, {}},
              {"Body", 1, translation(0, 0, 0.5f), {}}};
  for (int t : {0, 1000, 2000, 3000}) {
    s.frames[2].keys[t] = translation(0, 1, 0) * rotationZ(0.4f * t / 1000);
    s.frames[3].keys[t] = arm * rotationY(0.7f * t / 1000);
  }
  TestMesh body;
  body.frame = 4;
  body.verts = {Vector(0, 0, 0, 0), Vector(1, 0.5f, 0, 0), Vector(1.5f, 1, 0.2f, 0),
                Vector(2, 1, -0.3f, 0)};
  body.faces = {{0, 1, 2}, {1, 3, 2}};
  body.skins = {{"Hips", {{0, 1.0f}, {1, 0.5f}}}, {"Arm", {{1, 0.5f}, {2, 1.0f}, {3, 1.0f}}}};
  s.meshes = {body};
  return s;
}

}  // namespace

TEST(DotXPose, MirroredAndScaledFramesGiveTheFilesPoseWithBonesThatStayRotations) {
  struct Case {
    const char* label;
    Scene scene;
    const char* rootFrame;  // given with --root-frame, or nullptr
    const char* mirrored;   // the frames the log names, or nullptr for none
  };
  Scene mirroredKeys = rig(Matrix(), swapYZ(), scaled(-1, 1, 1) * translation(1, 0, 0));
  const Case cases[] = {
      {"no mirror", rig(Matrix(), Matrix(), translation(1, 0, 0)), nullptr, nullptr},
      {"root swapping y and z", rig(Matrix(), swapYZ(), translation(1, 0, 0)), nullptr, "Root"},
      {"root below a mirrored top frame",
       rig(scaled(1, -1, 1), translation(0, 0, 2), translation(1, 0, 0)), nullptr, "Scene"},
      {"mirror above a given root", rig(scaled(1, 1, -1), rotationY(0.3f), translation(1, 0, 0)),
       "Root", "Scene"},
      {"mirrored root and a bone mirrored by its keys", mirroredKeys, nullptr, "Root, Arm"},
      {"root scaled by 0.01", rig(Matrix(), scaled(0.01f, 0.01f, 0.01f), translation(1, 0, 0)),
       nullptr, nullptr},
      {"a bone scaled by 2 in its keys",
       rig(Matrix(), Matrix(), scaled(2, 2, 2) * translation(1, 0, 0)), nullptr, nullptr},
      {"mirrored and scaled root", rig(Matrix(), swapYZ() * scaled(3, 3, 3), translation(1, 0, 0)),
       nullptr, "Root"},
      {"scale above a given root",
       rig(scaled(0.5f, 0.5f, 0.5f), translation(0, 1, 0), translation(1, 0, 0)), "Root", nullptr},
  };
  for (const Case& c : cases) {
    ConvertOptions options;
    if (c.rootFrame != nullptr) options.rootFrame = c.rootFrame, options.rootFrameGiven = true;
    Converted r = convert(toText(c.scene), options);
    ASSERT_EQ(r.model.error, "") << c.label;
    if (c.rootFrame != nullptr) {
      EXPECT_EQ(r.model.skeleton.bones[r.model.skeleton.rootBone].name, c.rootFrame) << c.label;
    }
    // Unskinned, the mesh stands where its frames put it.
    const std::vector<Vector> atRest = filePose(c.scene, -1);
    for (size_t v = 0; v < atRest.size(); ++v)
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(r.model.mesh.verts[v].pos[k], atRest[v][k], 1e-5f)
            << c.label << " vertex " << v;
    expectFilePose(c.scene, r.model, c.label);
    for (const AnimTrack& track : r.model.skeleton.boneAnimTracks)
      for (const AnimKey& key : track.keyFrames) EXPECT_NEAR(key.rot.Length(), 1, 1e-5) << c.label;
    const size_t line = r.log.find("mirrored frames = ");
    if (c.mirrored == nullptr) {
      EXPECT_EQ(line, std::string::npos) << c.label << "\n" << r.log;
    } else {
      EXPECT_NE(r.log.find(std::string("mirrored frames = ") + c.mirrored + " ("),
                std::string::npos)
          << c.label << "\n"
          << r.log;
      EXPECT_EQ(r.log.find("mirrored frames", line + 1), std::string::npos) << c.label;
    }
  }
}

// Blender's exporter as it writes a character: the scene under a root frame that swaps y and z,
// rotation and position keys, the tick rate stated. Skinned at any time, between keys too, the
// model is the one the same file gives without the swap, turned by the swap.
TEST(DotXPose, AMirroredRootExportTurnsTheWholeAnimationByTheMirror) {
  const std::string text = readTextFile(fixturePath("mirrored_root.x"));
  ASSERT_FALSE(text.empty());
  const std::string swap = "1,0,0,0, 0,0,1,0, 0,1,0,0, 0,0,0,1;;";
  const size_t at = text.find(swap);
  ASSERT_NE(at, std::string::npos);
  std::string unswapped = text;
  unswapped.replace(at, swap.size(), "1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;;");
  Converted mirrored = convert(text);
  Converted plain = convert(unswapped);
  ASSERT_EQ(mirrored.model.error, "");
  ASSERT_EQ(plain.model.error, "");
  EXPECT_NE(mirrored.log.find("mirrored frames = Root ("), std::string::npos) << mirrored.log;
  const Matrix m = swapYZ();
  for (double t : {0.0, 0.3, 0.5, 1.25, 1.9}) {
    const std::vector<Vector> a = enginePose(mirrored.model, t);
    const std::vector<Vector> b = enginePose(plain.model, t);
    ASSERT_EQ(a.size(), b.size());
    for (size_t v = 0; v < a.size(); ++v) {
      const Vector expected = m * Vector(b[v].x, b[v].y, b[v].z, 1);
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(a[v][k], expected[k], 1e-4f) << "vertex " << v << " at " << t << " s";
    }
  }
}

namespace {

// A character whose bones hang under Bip01, with a leaf frame Dummy01 in its hand, the mesh in
// a frame of its own beside them. layoutNames puts the mesh in Box01 and a top-level Dummy01
// beside the bones, as the one exporter's layout names them.
Scene character(bool layoutNames) {
  Scene s;
  s.frames = {{"Bip01", -1, translation(0, 0.1f, 0), {}},
              {"Pelvis", 0, translation(0, 1, 0), {}},
              {"Spine", 1, translation(0, 0.5f, 0), {}},
              {"Hand", 2, translation(0.5f, 0.5f, 0), {}},
              {layoutNames ? "Box01" : "Mesh", -1, Matrix(), {}}};
  if (layoutNames)
    s.frames.push_back({"Dummy01", -1, translation(5, 0, 0), {}});
  else
    s.frames.push_back({"Dummy01", 3, translation(0.1f, 0, 0), {}});
  for (int t : {0, 500, 1000}) {
    s.frames[1].keys[t] = translation(0, 1, 0) * rotationY(0.8f * t / 1000);
    s.frames[2].keys[t] = translation(0, 0.5f, 0) * rotationZ(-0.5f * t / 1000);
    s.frames[3].keys[t] = translation(0.5f, 0.5f, 0) * rotationZ(0.9f * t / 1000);
  }
  TestMesh body;
  body.frame = 4;
  body.verts = {Vector(0, 1, 0, 0), Vector(0.2f, 1.5f, 0, 0), Vector(0.5f, 2, 0.1f, 0),
                Vector(1, 2.1f, 0, 0)};
  body.faces = {{0, 1, 2}, {1, 3, 2}};
  body.skins = {
      {"Pelvis", {{0, 1.0f}, {1, 0.5f}}}, {"Spine", {{1, 0.5f}, {2, 1.0f}}}, {"Hand", {{3, 1.0f}}}};
  s.meshes = {body};
  return s;
}

}  // namespace

TEST(DotXPose, ADefaultRootNameThatHoldsNoBonesGivesWayToTheFramesAboveThem) {
  struct Case {
    const char* label;
    bool layoutNames;
    const char* given;  // --root-frame, or nullptr for the default Dummy01
    const char* root;   // the root bone, or nullptr when the conversion fails
    const char* text;   // the log line, or the error
  };
  const Case cases[] = {
      {"leaf named Dummy01", false, nullptr, "Bip01",
       "root frame = Bip01 (Dummy01 is not above Pelvis, Spine, Hand; chosen: the top of the "
       "frames the skin weights name)"},
      {"top-level Dummy01 beside the bones", true, nullptr, "Bip01",
       "root frame = Bip01 (Dummy01 is not above Pelvis, Spine, Hand; chosen: the top of the "
       "frames the skin weights name)"},
      {"the real root given", false, "Bip01", "Bip01", nullptr},
      {"a bone given that holds the rest", false, "Pelvis", "Pelvis", nullptr},
      {"the leaf given", false, "Dummy01", nullptr,
       "root frame Dummy01 is not above Pelvis, Spine, Hand (the bones of the skin and the "
       "frames of the moving meshes must lie below the root)"},
      {"a bone given below another", false, "Spine", nullptr,
       "root frame Spine is not above Pelvis ("},
  };
  for (const Case& c : cases) {
    const Scene scene = character(c.layoutNames);
    ConvertOptions options;
    if (c.given != nullptr) options.rootFrame = c.given, options.rootFrameGiven = true;
    Converted r = convert(toText(scene), options);
    if (c.root == nullptr) {
      EXPECT_NE(r.model.error.find(c.text), std::string::npos) << c.label << ": " << r.model.error;
      continue;
    }
    ASSERT_EQ(r.model.error, "") << c.label;
    const Skeleton& s = r.model.skeleton;
    EXPECT_EQ(s.bones[s.rootBone].name, c.root) << c.label;
    EXPECT_EQ(r.log.find("bone without a frame"), std::string::npos) << c.label << "\n" << r.log;
    if (c.text != nullptr) {
      EXPECT_NE(r.log.find(std::string(c.text) + "\n"), std::string::npos) << c.label << "\n"
                                                                           << r.log;
    } else {
      EXPECT_EQ(r.log.find("root frame ="), std::string::npos) << c.label;
    }
    size_t keys = 0;
    for (const AnimTrack& track : s.boneAnimTracks) keys += track.keyFrames.size();
    EXPECT_GE(keys, 6u) << c.label;  // two of every animated bone's three keys
    expectFilePose(scene, r.model, c.label);
  }
}

TEST(DotXPose, MeshesWithoutWeightsMoveWithTheirAnimatedFrames) {
  // A spinning globe, a helicopter whose rotor hub sits below the animated rotor frame, and
  // the helicopter's body, which no key moves.
  Scene props;
  props.frames = {{"Globe", -1, translation(0, 2, 0), {}},
                  {"Heli", -1, translation(3, 0, 0), {}},
                  {"Rotor", 1, translation(0, 1, 0), {}},
                  {"Hub", 2, translation(0, 0.2f, 0), {}}};
  for (int t : {0, 250, 500, 750}) {
    props.frames[0].keys[t] = translation(0, 2, 0) * rotationY(2.0f * t / 1000);
    props.frames[2].keys[t] = translation(0, 1, 0) * rotationY(6.0f * t / 1000);
  }
  const std::vector<Vector> square = {Vector(-1, 0, -1, 0), Vector(1, 0, -1, 0), Vector(1, 0, 1, 0),
                                      Vector(-1, 0, 1, 0)};
  const std::vector<std::array<int, 3>> faces = {{0, 1, 2}, {0, 2, 3}};
  // In the order the meshes are joined: the frames depth first.
  props.meshes = {{0, square, faces, {}}, {1, square, faces, {}}, {3, square, faces, {}}};

  // A skinned character holding a prop without weights in the frame of one of its bones.
  Scene held = rig(Matrix(), Matrix(), translation(1, 0, 0));
  held.meshes.insert(held.meshes.begin(), {3, square, faces, {}});  // Arm comes before Body

  // The one exporter's layout: the mesh in a top-level Box01 that its keys spin, Dummy01
  // beside it.
  Scene layout;
  layout.frames = {{"Box01", -1, translation(1, 0, 0), {}}, {"Dummy01", -1, Matrix(), {}}};
  for (int t : {0, 500, 1000})
    layout.frames[0].keys[t] = translation(1, 0, 0) * rotationY(1.5f * t / 1000);
  layout.meshes = {{0, square, faces, {}}};

  struct Case {
    const char* label;
    Scene scene;
    std::vector<std::pair<size_t, const char*>> boundTo;  // (first vertex of a mesh, its bone)
  };
  const Case cases[] = {
      {"props", props, {{0, "Globe"}, {4, ""}, {8, "Hub"}}},  // the body on the root bone
      {"a prop in a bone's frame", held, {{0, "Arm"}}},
      {"the exporter's layout", layout, {{0, "Box01"}}},
  };
  for (const Case& c : cases) {
    Converted r = convert(toText(c.scene));
    ASSERT_EQ(r.model.error, "") << c.label;
    EXPECT_FALSE(r.model.isStatic) << c.label;
    EXPECT_NE(r.log.find("rigid meshes = "), std::string::npos) << c.label << "\n" << r.log;
    const Skeleton& s = r.model.skeleton;
    for (const auto& [first, bone] : c.boundTo)
      for (size_t v = first; v < first + 4; ++v) {
        const Vertex& vertex = r.model.mesh.verts.at(v);
        ASSERT_EQ(vertex.numBones, 1u) << c.label << " vertex " << v;
        EXPECT_EQ(vertex.skinWeights[0], 1.0f) << c.label;
        EXPECT_EQ(s.bones.at(vertex.boneIndex[0]).name, bone) << c.label << " vertex " << v;
      }
    expectFilePose(c.scene, r.model, c.label);
  }
}

// Blender's exporter writes static models under its mirrored root too (here also scaled).
TEST(DotXPose, AStaticModelBelowAMirrorStandsWhereTheFilePutsIt) {
  Scene scene;
  scene.frames = {{"Root", -1, translation(0, 0, 1) * swapYZ() * scaled(2, 2, 2), {}},
                  {"Cube", 0, translation(1, 2, 3) * rotationZ(0.5f), {}}};
  scene.meshes = {{1,
                   {Vector(0, 0, 0, 0), Vector(1, 0, 0, 0), Vector(0, 1, 0, 0), Vector(0, 0, 1, 0)},
                   {{0, 1, 2}, {0, 2, 3}},
                   {}}};
  Converted r = convert(toText(scene));
  ASSERT_EQ(r.model.error, "");
  EXPECT_TRUE(r.model.isStatic);
  EXPECT_NE(r.log.find("mirrored frames = Root ("), std::string::npos) << r.log;
  const std::vector<Vector> expected = filePose(scene, -1);
  const std::vector<Vector> posed = enginePose(r.model, 0);
  ASSERT_EQ(posed.size(), expected.size());
  for (size_t v = 0; v < expected.size(); ++v)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(posed[v][k], expected[v][k], 1e-5f) << v << " " << k;
}
