// Converted models in scene files: the solid hull's mass, centre and axes, a model read beside
// its scene and placed as a body, and the one line of a model that cannot be one.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "binary_io.h"
#include "hull_mass.h"
#include "primitives.h"
#include "process_util.h"
#include "scene_file.h"
#include "showcase_scene.h"

namespace {

namespace fs = std::filesystem;

std::vector<Vector> boxCorners(float x, float y, float z, const Vector& at = Vector()) {
  std::vector<Vector> corners;
  for (float sx : {-x, x})
    for (float sy : {-y, y})
      for (float sz : {-z, z}) corners.push_back(at + Vector(sx, sy, sz, 0));
  return corners;
}

Matrix diagonal(float a, float b, float c) {
  Matrix m = Matrix::Zero();
  m(0, 0) = a, m(1, 1) = b, m(2, 2) = c, m(3, 3) = 1;
  return m;
}

// A folder of its own holding a scene file and, in models/, the arm meshbake made at build.
struct SceneFolder {
  fs::path dir;
  explicit SceneFolder(const std::string& name)
      : dir(fs::path(testing::TempDir()) / ("scene_model_" + name)) {
    fs::remove_all(dir);
    fs::create_directories(dir / "models");
    for (const char* file : {"arm.mesh", "arm.skeleton"})
      fs::copy_file(fs::path(BUILT_SCENES_DIR) / "models" / file, dir / "models" / file);
  }
  ~SceneFolder() { fs::remove_all(dir); }
  std::string write(const std::string& objects) const {
    const std::string path = (dir / "s.json").string();
    std::ofstream(path) << R"({"objects": [)" << objects << "]}";
    return path;
  }
};

}  // namespace

TEST(HullMass, SolidsOfKnownMass) {
  // Face centres and an inner point change nothing: the hull is the corners' box.
  std::vector<Vector> crowded = boxCorners(1, 2, 3, Vector(5, -1, 2, 0));
  for (const Vector& extra : {Vector(6, -1, 2, 0), Vector(5, 1, 2, 0), Vector(5, -1, -1, 0),
                              Vector(5.2f, -0.5f, 2.5f, 0)})
    crowded.push_back(extra);
  std::vector<Vector> ball;
  for (int i = 0; i < 120; ++i) {
    // Points spread over the unit sphere (a Fibonacci lattice).
    const float y = 1 - (static_cast<float>(i) + 0.5f) / 60.0f;
    const float r = std::sqrt(1 - y * y), turn = 2.3999632f * static_cast<float>(i);
    ball.push_back(Vector(r * std::cos(turn), y, r * std::sin(turn), 0));
  }
  struct Case {
    const char* what;
    std::vector<Vector> points;
    double volume;
    Vector centroid;
    Vector moments;  // the diagonal of the inertia about the centroid
    float products;  // every element off it
    double tolerance;
  } cases[] = {
      {"box 2 x 4 x 6", boxCorners(1, 2, 3), 48, Vector(), Vector(208, 160, 80, 0), 0, 1e-4},
      {"the same box off the origin, with points on its faces and inside", crowded, 48,
       Vector(5, -1, 2, 0), Vector(208, 160, 80, 0), 0, 1e-4},
      {"corner tetrahedron",
       {Vector(0, 0, 0, 0), Vector(1, 0, 0, 0), Vector(0, 1, 0, 0), Vector(0, 0, 1, 0)},
       1.0 / 6,
       Vector(0.25f, 0.25f, 0.25f, 0),
       Vector(0.0125f, 0.0125f, 0.0125f, 0),
       1.0f / 480,
       1e-4},
      // |x| + |y| + |z| <= 1, with an edge's midpoint among its corners.
      {"octahedron",
       {Vector(1, 0, 0, 0), Vector(-1, 0, 0, 0), Vector(0, 1, 0, 0), Vector(0, -1, 0, 0),
        Vector(0, 0, 1, 0), Vector(0, 0, -1, 0), Vector(0.5f, 0.5f, 0, 0)},
       4.0 / 3,
       Vector(),
       Vector(4.0f / 15, 4.0f / 15, 4.0f / 15, 0),
       0,
       1e-4},
  };
  for (const Case& c : cases) {
    const SolidMass solid = ConvexHullMass(c.points);
    EXPECT_NEAR(solid.volume, c.volume, c.tolerance * c.volume) << c.what;
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(solid.centroid[k], c.centroid[k], 1e-4f) << c.what;
      EXPECT_NEAR(solid.inertia(k, k), c.moments[k], c.tolerance * c.moments[k]) << c.what;
      for (int j = 0; j < 3; ++j) {
        if (j == k) continue;
        EXPECT_NEAR(solid.inertia(k, j), c.products, 1e-6f) << c.what;
      }
    }
  }
  // The polyhedron of 120 points on the unit sphere lies just inside the ball; so does the
  // one of 4000, found from the points farthest along its spread directions.
  const double ballVolume = 4.18879;
  EXPECT_LT(ConvexHullMass(ball).volume, ballVolume);
  EXPECT_GT(ConvexHullMass(ball).volume, 0.94 * ballVolume);
  std::vector<Vector> dense;
  for (int i = 0; i < 4000; ++i) {
    const float y = 1 - (static_cast<float>(i) + 0.5f) / 2000.0f;
    const float r = std::sqrt(1 - y * y), turn = 2.3999632f * static_cast<float>(i);
    dense.push_back(Vector(r * std::cos(turn), y, r * std::sin(turn), 0));
  }
  const SolidMass solid = ConvexHullMass(dense);
  EXPECT_LT(solid.volume, ballVolume);
  EXPECT_GT(solid.volume, 0.96 * ballVolume);
  EXPECT_LT(Length(solid.centroid), 0.01f);
}

TEST(HullMass, PointsWithoutVolumeHaveNone) {
  const std::vector<std::vector<Vector>> flat = {
      {},
      {Vector(0, 0, 0, 0), Vector(1, 0, 0, 0), Vector(0, 1, 0, 0)},
      {Vector(0, 0, 0, 0), Vector(1, 0, 0, 0), Vector(0, 1, 0, 0), Vector(1, 1, 0, 0)},
      {Vector(0, 0, 0, 0), Vector(1, 1, 1, 0), Vector(2, 2, 2, 0), Vector(3, 3, 3, 0)},
      {Vector(2, 2, 2, 0), Vector(2, 2, 2, 0), Vector(2, 2, 2, 0), Vector(2, 2, 2, 0)},
  };
  for (const auto& points : flat) EXPECT_EQ(ConvexHullMass(points).volume, 0) << points.size();
}

TEST(HullMass, PrincipalAxesDiagonaliseATurnedBody) {
  // A box turned about a slanted axis: its inertia has products, its principal axes are the
  // turned box axes and its moments the box's own.
  const Quaternion turn = Normalized(Quaternion(0.8f, Vector(0.3f, -0.4f, 0.5f, 0)));
  std::vector<Vector> corners = boxCorners(1, 2, 3);
  for (Vector& p : corners) p = Rotate(turn, p);
  const SolidMass solid = ConvexHullMass(corners);
  EXPECT_GT(std::fabs(solid.inertia(0, 1)), 1.0f) << "a tensor with products";
  Matrix axes;
  Vector moments;
  PrincipalAxes(solid.inertia, axes, moments);
  std::vector<float> sorted = {moments.x, moments.y, moments.z};
  std::sort(sorted.begin(), sorted.end());
  EXPECT_NEAR(sorted[0], 80, 0.01f);
  EXPECT_NEAR(sorted[1], 160, 0.01f);
  EXPECT_NEAR(sorted[2], 208, 0.01f);
  // A rotation that gives the tensor back: axes diag(moments) axes^T.
  Matrix back = axes * diagonal(moments.x, moments.y, moments.z);
  Matrix transposed = axes;
  transposed.Transpose();
  back = back * transposed;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(back(r, c), solid.inertia(r, c), 0.01f) << r << c;
  const Vector x = axes.GetColumn(0), y = axes.GetColumn(1), z = axes.GetColumn(2);
  EXPECT_NEAR(Dot(Cross(x, y), z), 1, 1e-5f) << "right-handed";

  Matrix plain;
  PrincipalAxes(diagonal(3, 4, 5), plain, moments);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(plain(r, c), r == c ? 1 : 0);
}

TEST(SceneModels, ReadBesideTheSceneAsSolidBodies) {
  const SceneFolder folder("read");
  const auto scene = ReadSceneFile(
      folder.write(R"({"name": "arm", "model": "models/arm.mesh", "position": [1, 2, 3]},
                     {"name": "heavy", "model": "models/arm.mesh", "position": [5, 2, 3],
                      "mass": 10})"));
  ASSERT_TRUE(scene) << scene.error().text;
  const SceneObject& arm = scene->objects[0];
  ASSERT_TRUE(arm.model);
  // The arm: a column 0.6 x 3 x 0.6 standing on its origin, with its skeleton beside it.
  EXPECT_NEAR(arm.model->volume, 1.08, 1e-4);
  EXPECT_NEAR(SceneShapeMass(arm), 1.08f, 1e-4f);
  EXPECT_NEAR(arm.model->centroid.y, 1.5f, 1e-5f);
  EXPECT_EQ(arm.model->skeleton.bones.size(), 3u);
  EXPECT_EQ(arm.model->skeletonPath, (folder.dir / "models" / "arm.skeleton").string());
  // The model's top centre is 1.5 above the body's centre.
  const Vector top = arm.model->bodyFromModel * Vector(0, 3, 0, 1);
  EXPECT_NEAR(Length(top - Vector(0, 0, 0, 1)), 1.5f, 1e-5f);
  EXPECT_EQ(*scene->objects[1].mass, 10.0f);
}

TEST(SceneModels, AModelThatCannotBeABodyIsOneLine) {
  const SceneFolder folder("refused");
  const std::string dir = folder.dir.string();
  // A flat model: a box pressed into a square without thickness.
  {
    Mesh flat = makeBox(1, 1, 1, 2, 2, 2);
    for (Vertex& v : flat.verts) v.pos[2] = 0;
    std::ofstream out(dir + "/models/flat.mesh", std::ios::binary);
    WriteMesh(out, flat);
  }
  fs::copy_file(std::string(TEST_DATA_DIR) + "/skinned_arm.x", dir + "/models/arm.x");
  // A rig beyond the skinning palette: the arm's mesh with a chain of 41 bones beside it.
  fs::copy_file(dir + "/models/arm.mesh", dir + "/models/rig.mesh");
  {
    std::ofstream out(dir + "/models/rig.skeleton", std::ios::binary);
    WriteSkeleton(out,
                  showcase::makeChainSkeleton("root", "bone", Skeleton::kMaxBones, 0.1f, false));
  }
  struct Case {
    std::string object;
    std::string error;  // after "DIR/s.json: "
  } cases[] = {
      {R"({"name": "a", "model": "models/none.mesh", "position": [0, 0, 0]})",
       "objects[0].model: " + dir + "/models/none.mesh: cannot open the file"},
      {R"({"name": "a", "model": "models/arm.x", "position": [0, 0, 0]})",
       "objects[0].model: " + dir +
           "/models/arm.x: a DirectX .x model, not a converted one: convert it with meshbake "
           "first (meshbake " +
           dir + "/models/arm.x)"},
      {R"({"name": "a", "model": "models/flat.mesh", "position": [0, 0, 0]})",
       "objects[0].model: " + dir +
           "/models/flat.mesh: its collision hull has no volume (the model is flat, a line or a "
           "point)"},
      {R"({"name": "a", "model": "models/rig.mesh", "position": [0, 0, 0]})",
       "objects[0].model: " + dir +
           "/models/rig.skeleton: 41 bones, more than the 40 a body's "
           "skinning holds"},
      {R"({"name": "a", "model": "models/arm.mesh", "shape": "box", "position": [0, 0, 0]})",
       "objects[0].shape: a model's shape and size are its mesh's"},
      {R"({"name": "a", "model": "", "position": [0, 0, 0]})",
       "objects[0].model: expected a name, not the empty string"},
  };
  for (const Case& c : cases) {
    const std::string path = folder.write(c.object);
    const auto scene = ReadSceneFile(path);
    ASSERT_FALSE(scene) << c.object;
    EXPECT_EQ(scene.error().text, path + ": " + c.error);
  }
  // The program ends with that line and status 1 before it starts.
  const ProcessResult run = RunProcess(std::string(PHYSDEMO_PATH) + " --headless --scene " +
                                       folder.write(cases[0].object));
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.Lines().size(), 1u) << run.output;
  EXPECT_EQ(run.Lines()[0], "physdemo: " + dir + "/s.json: " + cases[0].error);
}
