// Models of other formats through assimp: the converted pose at several times against the pose
// assimp's own scene gives (evaluated here from its node tree, bone offsets and keys, then
// mirrored into the files' left-handed axes); meshbake on Debian's assimp-testmodels against
// `assimp info` and assimp's JSON export; damaged files refused in one line; the options.
#include "assimp_import.h"

#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "meshview_skin.h"
#include "process_util.h"
#include "system.h"

namespace fs = std::filesystem;

namespace {

const std::string kMeshbake = MESHBAKE_PATH;
const fs::path kModels = "/usr/share/assimp/models";
const fs::path kFixture = fs::path(TEST_DATA_DIR) / "assimp" / "two_clips.gltf";

std::string quoted(const std::string& s) { return "'" + s + "'"; }

bool haveModels() { return fs::exists(kModels / "glTF2" / "simple_skin" / "simple_skin.gltf"); }
bool haveAssimpTool() { return RunProcess("command -v assimp >/dev/null").status == 0; }

// The model's folder's files (the model with its .bin, .mtl and textures) copied under dir.
fs::path copyModel(const fs::path& dir, const std::string& file) {
  const fs::path from = kModels / fs::path(file).parent_path();
  const fs::path to = dir / fs::path(file).parent_path();
  fs::create_directories(to);
  for (const fs::directory_entry& e : fs::directory_iterator(from))
    if (e.is_regular_file())
      fs::copy_file(e.path(), to / e.path().filename(), fs::copy_options::skip_existing);
  return dir / file;
}

fs::path scratchDir(const std::string& name) {
  const fs::path dir = fs::path(testing::TempDir()) / (name + "_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The log of a conversion goes to a string, and an error report's key wait reads nothing.
class CapturedLog {
 public:
  CapturedLog() : output(System::GetInstance().Output()), input(System::GetInstance().Input()) {
    System::GetInstance().SetOutput(&text);
    System::GetInstance().SetInput(&noInput);
  }
  ~CapturedLog() {
    System::GetInstance().SetOutput(output);
    System::GetInstance().SetInput(input);
  }
  std::string str() const { return text.str(); }

 private:
  std::ostream* output;
  std::istream* input;
  std::ostringstream text;
  std::istringstream noInput;
};

// --- The reference pose: assimp's right-handed scene as its documentation defines it. -------

template <class Key, class Value, class Blend>
Value sample(const Key* keys, unsigned n, double t, Value rest, Blend blend) {
  if (n == 0) return rest;
  if (t <= keys[0].mTime) return keys[0].mValue;
  for (unsigned k = 1; k < n; ++k)
    if (t <= keys[k].mTime) {
      const double span = keys[k].mTime - keys[k - 1].mTime;
      const float f = span > 0 ? static_cast<float>((t - keys[k - 1].mTime) / span) : 0;
      return blend(keys[k - 1].mValue, keys[k].mValue, f);
    }
  return keys[n - 1].mValue;
}

struct ReferencePose {
  const aiScene* scene;
  const aiAnimation* animation;
  double ticks;
  std::map<const aiNode*, aiMatrix4x4> world;

  void walk(const aiNode* node, const aiMatrix4x4& parent) {
    aiMatrix4x4 local = node->mTransformation;
    for (unsigned c = 0; animation != nullptr && c < animation->mNumChannels; ++c) {
      const aiNodeAnim& ch = *animation->mChannels[c];
      if (ch.mNodeName != node->mName) continue;
      aiVector3D s, p;
      aiQuaternion r;
      local.Decompose(s, r, p);
      auto lerp = [](const aiVector3D& a, const aiVector3D& b, float f) { return a + (b - a) * f; };
      auto slerp = [](const aiQuaternion& a, const aiQuaternion& b, float f) {
        aiQuaternion out;
        aiQuaternion::Interpolate(out, a, b, f);
        return out;
      };
      p = sample(ch.mPositionKeys, ch.mNumPositionKeys, ticks, p, lerp);
      r = sample(ch.mRotationKeys, ch.mNumRotationKeys, ticks, r, slerp);
      s = sample(ch.mScalingKeys, ch.mNumScalingKeys, ticks, s, lerp);
      local = aiMatrix4x4(s, r.Normalize(), p);
      break;
    }
    world[node] = parent * local;
    for (unsigned c = 0; c < node->mNumChildren; ++c) walk(node->mChildren[c], world[node]);
  }

  // Every vertex of every triangle mesh, in the order of the nodes holding them (depth first).
  void vertices(const aiNode* node, std::vector<aiVector3D>& out, std::vector<bool>& compared) {
    for (unsigned k = 0; k < node->mNumMeshes; ++k) {
      const aiMesh& m = *scene->mMeshes[node->mMeshes[k]];
      if ((m.mPrimitiveTypes & aiPrimitiveType_TRIANGLE) == 0) continue;
      std::vector<aiVector3D> sum(m.mNumVertices);
      std::vector<float> weight(m.mNumVertices, 0);
      std::vector<int> influences(m.mNumVertices, 0);
      for (unsigned b = 0; b < m.mNumBones; ++b) {
        const aiBone& bone = *m.mBones[b];
        const aiMatrix4x4 skin =
            world.at(scene->mRootNode->FindNode(bone.mName)) * bone.mOffsetMatrix;
        for (unsigned w = 0; w < bone.mNumWeights; ++w) {
          const aiVertexWeight& vw = bone.mWeights[w];
          if (vw.mWeight <= 0) continue;
          sum[vw.mVertexId] += (skin * m.mVertices[vw.mVertexId]) * vw.mWeight;
          weight[vw.mVertexId] += vw.mWeight;
          ++influences[vw.mVertexId];
        }
      }
      for (unsigned v = 0; v < m.mNumVertices; ++v) {
        const aiVector3D p = weight[v] > 0 ? sum[v] / weight[v] : world.at(node) * m.mVertices[v];
        out.emplace_back(p.x, p.y, -p.z);  // into the files' left-handed axes
        // The file keeps four influences a vertex: a vertex with more moves a little otherwise.
        compared.push_back(influences[v] <= 4);
      }
    }
    for (unsigned c = 0; c < node->mNumChildren; ++c) vertices(node->mChildren[c], out, compared);
  }
};

struct PoseCase {
  const char* file;  // below the models' folder, or "fixture"
  const char* animation;
};

fs::path casePath(const PoseCase& c) {
  return std::string(c.file) == "fixture" ? kFixture : kModels / c.file;
}

class AssimpPose : public testing::TestWithParam<PoseCase> {};

// The times of the converted keys (each track's keys are exact there) and a time between two.
std::vector<double> sampleTimes(const Skeleton& skeleton) {
  std::set<double> times{0.0};
  double longest = 0;
  for (const AnimTrack& track : skeleton.boneAnimTracks)
    longest = std::max(longest, track.duration);
  for (const AnimTrack& track : skeleton.boneAnimTracks)
    if (track.duration == longest)
      for (const AnimKey& key : track.keyFrames) times.insert(key.time);
  std::vector<double> picked;
  for (double t : times)
    if (picked.size() < 4 || t == *times.rbegin()) picked.push_back(t);
  if (longest > 0) picked.push_back(0.37 * longest);
  return picked;
}

TEST_P(AssimpPose, SkinnedPoseAtEveryTimeIsTheSceneWithItsAxesMirrored) {
  const PoseCase& c = GetParam();
  const fs::path path = casePath(c);
  if (!fs::exists(path)) GTEST_SKIP() << path << " missing: install assimp-testmodels";
  // The import's log, and the pose's note on a skeleton larger than the shader's palette
  // (the full palette is built here), go to a string.
  CapturedLog log;
  DotXModel model;
  ConvertOptions options;
  if (c.animation != nullptr) options.animSet = c.animation;
  model = importWithAssimp(path.string(), options);
  ASSERT_EQ(model.error, "") << log.str();
  ASSERT_FALSE(model.mesh.verts.empty());

  Assimp::Importer importer;
  importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE,
                              aiPrimitiveType_POINT | aiPrimitiveType_LINE);
  const aiScene* scene =
      importer.ReadFile(path.string(), aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                                           aiProcess_SortByPType);
  ASSERT_NE(scene, nullptr) << importer.GetErrorString();
  const aiAnimation* animation = scene->mNumAnimations > 0 ? scene->mAnimations[0] : nullptr;
  for (unsigned a = 0; c.animation != nullptr && a < scene->mNumAnimations; ++a)
    if (scene->mAnimations[a]->mName == aiString(c.animation)) animation = scene->mAnimations[a];
  const double ticksPerSecond =
      animation != nullptr && animation->mTicksPerSecond > 0 ? animation->mTicksPerSecond : 25;

  std::vector<Matrix> palette;
  std::vector<float> positions, normals;
  std::vector<VertexBlend> blended;
  for (double t : sampleTimes(model.skeleton)) {
    SCOPED_TRACE("time " + std::to_string(t));
    ReferencePose reference{scene, animation, t * ticksPerSecond, {}};
    reference.walk(scene->mRootNode, aiMatrix4x4());
    std::vector<aiVector3D> expected;
    std::vector<bool> compared;
    reference.vertices(scene->mRootNode, expected, compared);
    ASSERT_EQ(expected.size(), model.mesh.verts.size());

    model.skeleton.setTime(t);
    model.skeleton.updatePose();
    BuildFullPalette(model.skeleton, palette);
    SkinCorners(model.mesh, palette, positions, normals, blended);
    aiVector3D lo(1e30f), hi(-1e30f);
    for (const aiVector3D& p : expected)
      for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
    const float extent = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z, 1e-6f});
    // Keys between samples blend a little differently (normalised linear against spherical).
    const float tolerance = 0.01f * extent;
    size_t wrong = 0, first = 0;
    for (size_t tri = 0; tri < model.mesh.tris.size(); ++tri)
      for (int corner = 0; corner < 3; ++corner) {
        const uint32_t v = model.mesh.tris[tri].indices[corner];
        if (!compared[v]) continue;
        const float* p = &positions[(3 * tri + corner) * 3];
        const aiVector3D d = aiVector3D(p[0], p[1], p[2]) - expected[v];
        if (!(d.Length() <= tolerance)) {
          if (wrong++ == 0) first = v;
        }
      }
    const float* p0 = &positions[0];
    EXPECT_EQ(wrong, 0u) << "first wrong vertex " << first << ": expected " << expected[first].x
                         << " " << expected[first].y << " " << expected[first].z
                         << "; corner 0 is at " << p0[0] << " " << p0[1] << " " << p0[2];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, AssimpPose,
    testing::Values(PoseCase{"glTF2/simple_skin/simple_skin.gltf", nullptr},
                    PoseCase{"FBX/animation_with_skeleton.fbx", nullptr},
                    PoseCase{"FBX/huesitos.fbx", nullptr}, PoseCase{"FBX/spider.fbx", nullptr},
                    PoseCase{"FBX/cubes_with_mirroring_and_pivot.fbx", nullptr},
                    PoseCase{"Collada/box_nested_animation.dae", nullptr},
                    PoseCase{"Collada/anims_with_full_rotations_between_keys.DAE", nullptr},
                    PoseCase{"MD5/SimpleCube.md5mesh", nullptr},
                    PoseCase{"SMD/WusonSMD.smd", nullptr}, PoseCase{"B3D/WusonBlitz.b3d", nullptr},
                    PoseCase{"MS3D/jeep1.ms3d", nullptr}, PoseCase{"fixture", "Wave"},
                    PoseCase{"fixture", "Slide"}),
    [](const testing::TestParamInfo<PoseCase>& info) {
      std::string name = fs::path(info.param.file).stem().string() +
                         (info.param.animation != nullptr ? info.param.animation : "");
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// The fixture's triangle (0,0,0) (1,0,0) (0,1,0.5) with texture coordinates (0,0) (1,0) (0,1)
// under a node at x = 2: z negated, the winding turned with it, the coordinates as the file
// gives them (glTF's origin is the top left, as in the engine's files).
TEST(AssimpImport, TheFilesAxesAreLeftHanded) {
  DotXModel model;
  {
    CapturedLog log;
    model = importWithAssimp(kFixture.string(), ConvertOptions());
  }
  ASSERT_EQ(model.error, "");
  ASSERT_EQ(model.mesh.verts.size(), 3u);
  ASSERT_EQ(model.mesh.tris.size(), 1u);
  const Triangle& tri = model.mesh.tris[0];
  struct Corner {
    float x, y, z, u, v;
  };
  const Corner expected[3] = {{2, 0, 0, 0, 0}, {2, 1, -0.5f, 0, 1}, {3, 0, 0, 1, 0}};
  for (const Corner& e : expected) {
    SCOPED_TRACE("corner at " + std::to_string(e.x) + " " + std::to_string(e.y) + " " +
                 std::to_string(e.z));
    int found = -1;
    for (int c = 0; c < 3; ++c) {
      const float* p = model.mesh.verts[tri.indices[c]].pos;
      if (std::fabs(p[0] - e.x) + std::fabs(p[1] - e.y) + std::fabs(p[2] - e.z) < 1e-5f) found = c;
    }
    ASSERT_GE(found, 0);
    EXPECT_NEAR(tri.texCoords[found][0], e.u, 1e-6);
    EXPECT_NEAR(tri.texCoords[found][1], e.v, 1e-6);
  }
  // Seen from -z (the front in left-handed axes), the corners run clockwise.
  const float* a = model.mesh.verts[tri.indices[0]].pos;
  const float* b = model.mesh.verts[tri.indices[1]].pos;
  const float* c = model.mesh.verts[tri.indices[2]].pos;
  const float crossZ = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
  EXPECT_LT(crossZ, 0);
}

// --- Files that state their own axes (FBX) ------------------------------------------------

// The skinned corners of the converted model at a time (3 floats a corner, positions and
// normals), as meshview draws them.
void skinnedCorners(DotXModel& model, double t, std::vector<float>& positions,
                    std::vector<float>& normals) {
  std::vector<Matrix> palette;
  std::vector<VertexBlend> blended;
  model.skeleton.setTime(t);
  model.skeleton.updatePose();
  BuildFullPalette(model.skeleton, palette);
  SkinCorners(model.mesh, palette, positions, normals, blended);
}

struct StatedAxis {
  int index, sign;
};

// Where an axis of the file lands in the engine's files: component k of the converted point is
// sign[k] times the file's coordinate from[k].
struct AxesCase {
  const char* name;
  StatedAxis up, front, right;
  int from[3], sign[3];
};

// An FBX scene stating the given axes: a triangle (0,0,0) (1,0,0) (0,0,2) facing the file's -y,
// on a node "Turner" that turns about the file's z from 0 to 90 degrees in one second, below a
// node "Base" at (0,0,3).
std::string turningWedgeFbx(const AxesCase& c) {
  std::ostringstream os;
  os << "; FBX 7.4.0 project file\n"
        "FBXHeaderExtension:  {\n FBXHeaderVersion: 1003\n FBXVersion: 7400\n}\n"
        "GlobalSettings:  {\n Version: 1000\n Properties70:  {\n";
  auto axis = [&](const char* name, const StatedAxis& a) {
    os << "  P: \"" << name << "Axis\", \"int\", \"Integer\", \"\"," << a.index << "\n"
       << "  P: \"" << name << "AxisSign\", \"int\", \"Integer\", \"\"," << a.sign << "\n";
  };
  axis("Up", c.up);
  axis("Front", c.front);
  axis("Coord", c.right);
  os << "  P: \"UnitScaleFactor\", \"double\", \"Number\", \"\",1\n }\n}\n"
        "Objects:  {\n"
        " Geometry: 10, \"Geometry::Wedge\", \"Mesh\" {\n"
        "  Vertices: *9 {\n   a: 0,0,0,1,0,0,0,0,2\n  }\n"
        "  PolygonVertexIndex: *3 {\n   a: 0,1,-3\n  }\n"
        "  GeometryVersion: 124\n"
        "  LayerElementNormal: 0 {\n   Version: 101\n   Name: \"\"\n"
        "   MappingInformationType: \"ByPolygonVertex\"\n   ReferenceInformationType: \"Direct\"\n"
        "   Normals: *9 {\n    a: 0,-1,0,0,-1,0,0,-1,0\n   }\n  }\n"
        "  Layer: 0 {\n   Version: 100\n   LayerElement:  {\n    Type: \"LayerElementNormal\"\n"
        "    TypedIndex: 0\n   }\n  }\n }\n"
        " Model: 20, \"Model::Base\", \"Null\" {\n  Version: 232\n  Properties70:  {\n"
        "   P: \"Lcl Translation\", \"Lcl Translation\", \"\", \"A\",0,0,3\n  }\n }\n"
        " Model: 21, \"Model::Turner\", \"Mesh\" {\n  Version: 232\n  Properties70:  {\n  }\n }\n"
        " AnimationStack: 30, \"AnimStack::Turn\", \"\" {\n  Properties70:  {\n"
        "   P: \"LocalStop\", \"KTime\", \"Time\", \"\",46186158000\n  }\n }\n"
        " AnimationLayer: 31, \"AnimLayer::Base\", \"\" {\n }\n"
        " AnimationCurveNode: 32, \"AnimCurveNode::R\", \"\" {\n  Properties70:  {\n"
        "   P: \"d|X\", \"Number\", \"\", \"A\",0\n   P: \"d|Y\", \"Number\", \"\", \"A\",0\n"
        "   P: \"d|Z\", \"Number\", \"\", \"A\",0\n  }\n }\n"
        " AnimationCurve: 33, \"AnimCurve::\", \"\" {\n  Default: 0\n  KeyVer: 4009\n"
        "  KeyTime: *2 {\n   a: 0,46186158000\n  }\n"
        "  KeyValueFloat: *2 {\n   a: 0,90\n  }\n }\n"
        "}\n"
        "Connections:  {\n C: \"OO\",20,0\n C: \"OO\",21,20\n C: \"OO\",10,21\n"
        " C: \"OO\",31,30\n C: \"OO\",32,31\n C: \"OP\",32,21, \"Lcl Rotation\"\n"
        " C: \"OP\",33,32, \"d|Z\"\n}\n";
  return os.str();
}

void PrintTo(const AxesCase& c, std::ostream* os) { *os << c.name; }

class StatedAxes : public testing::TestWithParam<AxesCase> {};

// At every time the turned triangle lies where the file puts it, moved into the engine's axes
// as the file's axes say (up onto y, not mirrored in the source's own view), and its winding
// still agrees with its normals, also where the stated axes are left-handed.
TEST_P(StatedAxes, TheWholeAnimatedSceneTurnsIntoTheEnginesAxes) {
  const AxesCase& c = GetParam();
  const fs::path dir = scratchDir(std::string("stated_axes_") + c.name);
  const fs::path path = dir / "wedge.fbx";
  std::ofstream(path) << turningWedgeFbx(c);

  CapturedLog log;
  DotXModel model = importWithAssimp(path.string(), ConvertOptions());
  ASSERT_EQ(model.error, "") << log.str();
  ASSERT_EQ(model.mesh.tris.size(), 1u);
  const bool identity = c.from[0] == 0 && c.from[1] == 1 && c.from[2] == 2 && c.sign[0] == 1 &&
                        c.sign[1] == 1 && c.sign[2] == -1;
  EXPECT_EQ(log.str().find("axes = ") != std::string::npos, !identity) << log.str();

  const aiVector3D corners[3] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 2}};
  std::vector<float> positions, normals;
  for (double t : {0.0, 0.5, 1.0}) {
    SCOPED_TRACE("time " + std::to_string(t));
    skinnedCorners(model, t, positions, normals);
    // The file's world: at (0,0,3), turned about z by 90 degrees times t.
    const float angle = static_cast<float>(t * M_PI / 2);
    std::vector<aiVector3D> expected;
    for (const aiVector3D& p : corners) {
      const aiVector3D file(p.x * std::cos(angle) - p.y * std::sin(angle),
                            p.x * std::sin(angle) + p.y * std::cos(angle), p.z + 3);
      aiVector3D engine;
      for (int k = 0; k < 3; ++k) engine[k] = static_cast<float>(c.sign[k]) * file[c.from[k]];
      expected.push_back(engine);
    }
    // Each expected corner is one of the drawn corners.
    for (const aiVector3D& e : expected) {
      float nearest = 1e30f;
      for (int k = 0; k < 3; ++k) {
        const float* p = &positions[3 * k];
        nearest = std::min(nearest, (aiVector3D(p[0], p[1], p[2]) - e).Length());
      }
      EXPECT_LT(nearest, 0.02f) << "corner " << e.x << " " << e.y << " " << e.z;
    }
    const aiVector3D a(positions[0], positions[1], positions[2]);
    const aiVector3D b(positions[3], positions[4], positions[5]);
    const aiVector3D d(positions[6], positions[7], positions[8]);
    const aiVector3D facing = (b - a) ^ (d - a);
    for (int k = 0; k < 3; ++k) {
      const aiVector3D n(normals[3 * k], normals[3 * k + 1], normals[3 * k + 2]);
      EXPECT_GT(facing * n, 0) << "winding against the normal at corner " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fbx, StatedAxes,
    testing::Values(
        // 3ds Max: z up, the front view looking along +y.
        AxesCase{"ZUp", {2, 1}, {1, -1}, {0, 1}, {0, 2, 1}, {1, 1, 1}},
        // The engine's axes before the left-handed turn: z negated, nothing else.
        AxesCase{"YUp", {1, 1}, {2, 1}, {0, 1}, {0, 1, 2}, {1, 1, -1}},
        AxesCase{"ZDown", {2, -1}, {1, 1}, {0, 1}, {0, 2, 1}, {1, -1, -1}},
        AxesCase{"XUp", {0, 1}, {2, 1}, {1, -1}, {1, 0, 2}, {-1, 1, -1}},
        // Left-handed axes (right x up = -front): a mirror, the winding turned with it.
        AxesCase{"LeftHandedYUp", {1, 1}, {2, -1}, {0, 1}, {0, 1, 2}, {1, 1, 1}},
        AxesCase{"LeftHandedZUp", {2, 1}, {1, 1}, {0, 1}, {0, 2, 1}, {1, 1, -1}}),
    [](const testing::TestParamInfo<AxesCase>& info) { return std::string(info.param.name); });

// A Collada file names its up axis in its asset and assimp turns the scene itself, stating
// nothing: the converted triangle stands on y once, not turned twice.
TEST(AssimpImport, AColladaFileWithZUpStandsOnY) {
  const fs::path dir = scratchDir("collada_z_up");
  const fs::path path = dir / "wedge.dae";
  std::ofstream(path)
      << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
         "<asset><unit name=\"meter\" meter=\"1\"/><up_axis>Z_UP</up_axis></asset>\n"
         "<library_geometries><geometry id=\"wedge\" name=\"Wedge\"><mesh>\n"
         "<source id=\"p\"><float_array id=\"pa\" count=\"9\">0 0 0 1 0 0 0 0 2</float_array>\n"
         "<technique_common><accessor source=\"#pa\" count=\"3\" stride=\"3\">\n"
         "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/>"
         "<param name=\"Z\" type=\"float\"/>\n"
         "</accessor></technique_common></source>\n"
         "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices>\n"
         "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
         "<p>0 1 2</p></triangles>\n"
         "</mesh></geometry></library_geometries>\n"
         "<library_visual_scenes><visual_scene id=\"s\"><node id=\"Base\" name=\"Base\">"
         "<translate>0 0 3</translate><instance_geometry url=\"#wedge\"/></node>"
         "</visual_scene></library_visual_scenes>\n"
         "<scene><instance_visual_scene url=\"#s\"/></scene>\n</COLLADA>\n";
  CapturedLog log;
  DotXModel model = importWithAssimp(path.string(), ConvertOptions());
  ASSERT_EQ(model.error, "") << log.str();
  EXPECT_EQ(log.str().find("axes = "), std::string::npos) << log.str();
  std::vector<float> positions, normals;
  skinnedCorners(model, 0, positions, normals);
  ASSERT_EQ(positions.size(), 9u);
  const aiVector3D expected[3] = {{0, 3, 0}, {1, 3, 0}, {0, 5, 0}};
  for (const aiVector3D& e : expected) {
    float nearest = 1e30f;
    for (int k = 0; k < 3; ++k)
      nearest = std::min(
          nearest,
          (aiVector3D(positions[3 * k], positions[3 * k + 1], positions[3 * k + 2]) - e).Length());
    EXPECT_LT(nearest, 1e-5f) << "corner " << e.x << " " << e.y << " " << e.z;
  }
}

// The FBX models of assimp-testmodels that state an up axis other than y: the converted
// model's extent along y, x and z is the source's along its stated up, right and front axes
// (front towards the viewer, -z in the engine's files).
TEST(AssimpImport, FbxModelsStatingAnotherUpAxisStandUpright) {
  if (!haveModels()) GTEST_SKIP() << "assimp-testmodels not installed";
  size_t checked = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(kModels / "FBX")) {
    std::string ext = e.path().extension().string();
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (!e.is_regular_file() || ext != ".fbx") continue;
    Assimp::Importer importer;
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE,
                                aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    const aiScene* scene = importer.ReadFile(
        e.path().string(),
        aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_SortByPType);
    int32_t up = 1, upSign = 1, front = 2, frontSign = 1, right = 0, rightSign = 1;
    if (scene == nullptr || scene->mMetaData == nullptr ||
        !scene->mMetaData->Get(std::string("UpAxis"), up) || up == 1)
      continue;
    scene->mMetaData->Get(std::string("UpAxisSign"), upSign);
    scene->mMetaData->Get(std::string("FrontAxis"), front);
    scene->mMetaData->Get(std::string("FrontAxisSign"), frontSign);
    scene->mMetaData->Get(std::string("CoordAxis"), right);
    scene->mMetaData->Get(std::string("CoordAxisSign"), rightSign);
    SCOPED_TRACE(e.path().string());

    CapturedLog log;
    DotXModel model = importWithAssimp(e.path().string(), ConvertOptions());
    ASSERT_EQ(model.error, "") << log.str();
    const aiAnimation* animation = scene->mNumAnimations > 0 ? scene->mAnimations[0] : nullptr;
    ReferencePose reference{scene, animation, 0, {}};
    reference.walk(scene->mRootNode, aiMatrix4x4());
    std::vector<aiVector3D> source;
    std::vector<bool> compared;
    reference.vertices(scene->mRootNode, source, compared);
    std::vector<float> positions, normals;
    skinnedCorners(model, 0, positions, normals);
    ASSERT_FALSE(positions.empty());

    aiVector3D lo(1e30f), hi(-1e30f), fileLo(1e30f), fileHi(-1e30f);
    for (size_t k = 0; k < positions.size(); ++k)
      lo[k % 3] = std::min(lo[k % 3], positions[k]), hi[k % 3] = std::max(hi[k % 3], positions[k]);
    for (aiVector3D p : source) {
      p.z = -p.z;  // the reference hands over left-handed points: back to the file's own
      for (int k = 0; k < 3; ++k)
        fileLo[k] = std::min(fileLo[k], p[k]), fileHi[k] = std::max(fileHi[k], p[k]);
    }
    const float size = (fileHi - fileLo).Length();
    // The engine's axis k shows the file's axis `index` with `sign`.
    auto expectRange = [&](int k, int index, int sign) {
      const float expectedLo = sign > 0 ? fileLo[index] : -fileHi[index];
      const float expectedHi = sign > 0 ? fileHi[index] : -fileLo[index];
      EXPECT_NEAR(lo[k], expectedLo, 1e-4f * size) << "engine axis " << k;
      EXPECT_NEAR(hi[k], expectedHi, 1e-4f * size) << "engine axis " << k;
    };
    expectRange(0, right, rightSign);
    expectRange(1, up, upSign);
    expectRange(2, front, -frontSign);
    ++checked;
  }
  // Debian's models hold such a file (3ds Max's box); the check must not pass on none.
  EXPECT_GE(checked, 1u);
}

// --- meshbake itself -----------------------------------------------------------------------

// The number after "label:" in a line of the text, or -1.
double valueAfter(const std::string& text, const std::string& label) {
  const std::regex re("(^|\n)\\s*" + label + ":?\\s+([-0-9.e]+)");
  std::smatch m;
  return std::regex_search(text, m, re) ? std::stod(m[2]) : -1;
}

// Triangles of the meshes assimp info lists as triangle meshes ("N (name): [V / B / F | type]").
double assimpTriangles(const std::string& info) {
  const std::regex mesh("\\[(\\d+) / (\\d+) / (\\d+) \\| ([a-z ]+)\\]");
  double sum = 0;
  for (auto it = std::sregex_iterator(info.begin(), info.end(), mesh); it != std::sregex_iterator();
       ++it)
    if ((*it)[4] == "triangle") sum += std::stod((*it)[3]);
  return sum;
}

struct Bake {
  const char* file;  // below the models' folder
};

TEST(MeshbakeAssimpModels, CountsKeysAndDurationsAgreeWithAssimp) {
  if (!haveModels() || !haveAssimpTool())
    GTEST_SKIP() << "assimp-testmodels or assimp-utils not installed";
  const fs::path dir = scratchDir("meshbake_assimp");
  const char* const files[] = {"glTF2/simple_skin/simple_skin.gltf",
                               "FBX/animation_with_skeleton.fbx",
                               "FBX/huesitos.fbx",
                               "Collada/box_nested_animation.dae",
                               "Collada/anims_with_full_rotations_between_keys.DAE",
                               "MD5/SimpleCube.md5mesh",
                               "SMD/WusonSMD.smd",
                               "B3D/WusonBlitz.b3d",
                               "MS3D/Wuson.ms3d",
                               "OBJ/spider.obj"};
  std::string inputs;
  for (const char* f : files) {
    inputs += " " + quoted(copyModel(dir, f).string());
  }
  const ProcessResult run = RunProcess(kMeshbake + inputs);
  ASSERT_EQ(run.status, 0) << run.output.substr(run.output.size() > 3000 ? run.output.size() - 3000
                                                                         : 0);
  for (const char* f : files) {
    SCOPED_TRACE(f);
    const std::string base = (dir / fs::path(f).parent_path() / fs::path(f).stem()).string();
    const ProcessResult mesh = RunProcess(kMeshbake + " --info " + quoted(base + ".mesh"));
    const ProcessResult skeleton = RunProcess(kMeshbake + " --info " + quoted(base + ".skeleton"));
    EXPECT_EQ(mesh.status, 0) << mesh.output;
    EXPECT_EQ(skeleton.status, 0) << skeleton.output;

    const std::string model = quoted((kModels / f).string());
    const fs::path json = base + ".json";
    ASSERT_EQ(RunProcess("assimp export " + model + " " + quoted(json.string()) +
                         " -fassjson -tri >/dev/null 2>&1")
                  .status,
              0);
    const nlohmann::json scene = nlohmann::json::parse(std::ifstream(json));

    // Every node's meshes are converted, so a mesh placed by several nodes counts once for
    // each; assimp info counts it once, and its own defaults turn degenerate triangles into
    // lines: where neither happens its count is the same.
    std::vector<double> meshTriangles;
    for (const auto& m : scene["meshes"]) {
      double n = 0;
      for (const auto& face : m["faces"]) n += face.size() == 3;
      meshTriangles.push_back(n);
    }
    double placed = 0;
    bool instanced = false;
    std::vector<const nlohmann::json*> open{&scene["rootnode"]};
    std::vector<int> uses(meshTriangles.size(), 0);
    while (!open.empty()) {
      const nlohmann::json& node = *open.back();
      open.pop_back();
      if (node.contains("meshes"))
        for (const auto& k : node["meshes"]) {
          placed += meshTriangles.at(k.get<size_t>());
          instanced |= ++uses.at(k.get<size_t>()) > 1;
        }
      if (node.contains("children"))
        for (const auto& c : node["children"]) open.push_back(&c);
    }
    const double triangles = valueAfter(mesh.output, "triangles");
    EXPECT_EQ(triangles, placed);
    const ProcessResult info = RunProcess("assimp info " + model + " 2>/dev/null");
    // assimp info lists an instanced mesh once (the export gives each placement a copy).
    instanced |= valueAfter(info.output, "Meshes") != static_cast<double>(meshTriangles.size());
    if (instanced || info.output.find("| line") != std::string::npos)
      EXPECT_GE(triangles, assimpTriangles(info.output));
    else
      EXPECT_EQ(triangles, assimpTriangles(info.output));
    std::set<std::string> boneNames;
    for (const auto& m : scene["meshes"])
      if (m.contains("bones"))
        for (const auto& b : m["bones"]) boneNames.insert(b["name"].get<std::string>());
    const std::regex summary(
        std::regex_replace(fs::path(f).filename().string(), std::regex("\\."), "\\.") +
        ": \\d+ vertices, \\d+ triangles, \\d+ bones \\((\\d+) with skin weights\\)");
    std::smatch s;
    ASSERT_TRUE(std::regex_search(run.output, s, summary)) << run.output;
    EXPECT_EQ(std::stoul(s[1]), boneNames.size());

    // Every channel's key times, with the start and the end of the animation; the key at the
    // end is left out of a looping animation and kept, with one tick more, in another.
    std::map<std::string, std::set<double>> channelTimes;
    double duration = 0, tick = 0;
    if (scene.contains("animations") && !scene["animations"].empty()) {
      const auto& anim = scene["animations"][0];
      const double rate =
          anim["tickspersecond"].get<double>() > 0 ? anim["tickspersecond"].get<double>() : 25.0;
      duration = anim["duration"].get<double>() / rate;
      tick = 1 / rate;
      for (const auto& channel : anim["channels"]) {
        std::set<double> times{0.0, duration};
        for (const char* stream : {"positionkeys", "rotationkeys", "scalingkeys"})
          if (channel.contains(stream))
            for (const auto& k : channel[stream]) times.insert(k[0].get<double>() / rate);
        channelTimes[channel["name"].get<std::string>()] = times;
      }
    }
    // Deep trees mark their depth instead of indenting further.
    const std::regex bone(
        "\\s+(?:\\(depth \\d+\\) )?\\d+ \"(.*)\": (\\d+) keys?, duration (\\S+) s");
    size_t animated = 0;
    std::istringstream lines(skeleton.output);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (!std::regex_match(line, m, bone)) continue;
      const size_t keys = std::stoul(m[2]);
      const double seconds = std::stod(m[3]);
      const auto found = channelTimes.find(m[1]);
      if (found == channelTimes.end()) {
        EXPECT_EQ(keys, 1u) << m[1];
        EXPECT_EQ(seconds, 0) << m[1];
        continue;
      }
      ++animated;
      const size_t n = found->second.size();
      if (n == 1) {
        EXPECT_EQ(keys, 1u) << m[1];
        continue;
      }
      const bool looping = keys == n - 1 && std::fabs(seconds - duration) < 1e-4;
      const bool openEnded = keys == n && std::fabs(seconds - duration - tick) < 1e-4;
      EXPECT_TRUE(looping || openEnded) << m[1] << ": " << keys << " keys, " << seconds
                                        << " s; assimp: " << n << " times, " << duration << " s";
    }
    EXPECT_EQ(animated, channelTimes.size());
  }
}

// Damaged and invalid files end with status 1 and one line naming the file; none crashes and
// none leaves a model behind that claims to be whole.
TEST(MeshbakeAssimpModels, DamagedFilesFailInOneLine) {
  if (!haveModels()) GTEST_SKIP() << "assimp-testmodels not installed";
  const fs::path dir = scratchDir("meshbake_assimp_damaged");
  const char* const files[] = {
    "glTF2/IndexOutOfRange/AllIndicesOutOfRange.gltf",
    "glTF2/IndexOutOfRange/IndexOutOfRange.gltf",
    "glTF2/IncorrectVertexArrays/Cube.gltf",
    "glTF2/MissingBin/BoxTextured.gltf",
    "glTF2/RecursiveNodes/RecursiveNodes.gltf",
    "glTF2/SchemaFailures/sceneWrongType.gltf",
    "glTF2/TestNoRootNode/NoScene.gltf",
    "glTF2/TestNoRootNode/SceneWithoutNodes.gltf",
    "glTF2/wrongTypes/badArray.gltf",
    "glTF2/wrongTypes/badNumber.gltf",
    "glTF2/wrongTypes/badString.gltf",
    "glTF2/BoxWithInfinites-glTF-Binary/BoxWithInfinites.glb",
    "invalid/empty.obj",
    "invalid/empty.smd",
    "invalid/empty.md5mesh",
    "invalid/malformed.obj",
  // A count of 353 535 235 358 vertices: the import's memory cap refuses assimp's request at
  // once. The sanitizers' builds have no cap (their allocators would fill the memory).
#if !defined(__SANITIZE_ADDRESS__)
    "invalid/OutOfMemory.off",
#endif
  };
  for (const char* f : files) {
    SCOPED_TRACE(f);
    const std::string input = copyModel(dir, f).string();
    const ProcessResult run = RunProcess(kMeshbake + " " + quoted(input));
    EXPECT_EQ(run.status, 1) << run.output;
    size_t naming = 0;
    for (const std::string& line : run.Lines()) naming += line.find(input) != std::string::npos;
    EXPECT_EQ(naming, 1u) << run.output;
  }
}

TEST(MeshbakeAssimpModels, AnimationsAreListedChosenByNameAndAMissingNameFails) {
  const fs::path dir = scratchDir("meshbake_assimp_options");
  const std::string input = (dir / "two_clips.gltf").string();
  fs::copy_file(kFixture, input);

  const ProcessResult list = RunProcess(kMeshbake + " --list " + quoted(input));
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.output.find("Wave: 1 s"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("Slide: 2 s"), std::string::npos) << list.output;

  // The first animation by default: it turns the mesh's own node; the other moves its parent,
  // which then heads the bone tree.
  struct Case {
    std::string options;
    std::string tree;
  };
  for (const Case& c : {Case{"", "0 \"Arm\": 2 keys, duration 1.001 s"},
                        Case{"--anim-set Slide ", "0 \"Base\": 2 keys, duration 2.001 s"}}) {
    SCOPED_TRACE(c.options);
    const ProcessResult run = RunProcess(kMeshbake + " " + c.options + quoted(input));
    EXPECT_EQ(run.status, 0) << run.output;
    const ProcessResult info =
        RunProcess(kMeshbake + " --info " + quoted((dir / "two_clips.skeleton").string()));
    EXPECT_NE(info.output.find(c.tree), std::string::npos) << info.output;
  }

  const ProcessResult missing = RunProcess(kMeshbake + " --anim-set Wav " + quoted(input));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("no animation named Wav; the file has: Wave, Slide"),
            std::string::npos)
      << missing.output;
  const ProcessResult root =
      RunProcess(kMeshbake + " --anim-set Slide --root-frame Arm " + quoted(input));
  EXPECT_EQ(root.status, 1);
  EXPECT_NE(root.output.find("nodes above them all: Base"), std::string::npos) << root.output;
}

}  // namespace
