// meshview's drawing in a real context: the converted arm at time 0 is its bind pose, later
// times match a CPU-skinned reference, and a ribbon of 50 bones is skinned where an
// independent reference puts every vertex, without GL errors.
#include <GL/glew.h>

#include <mutex>
#include <vector>

#include "animation_manager.h"
#include "meshview_fixture.h"
#include "meshview_model.h"
#include "meshview_viewer.h"
#include "render_support.h"
#include "resource_manager.h"

namespace {

using namespace meshview_test;
using rendertest::RenderTest;

// Looks the object up afresh on each call, so the viewer must have been started before a test uses
// this or viewedModel.
GameObject& viewed() { return ObjectManager::GetInstance().GetObject(ModelViewer::kObjectName); }
ModelComp& viewedModel() { return *viewed().GetComponentAs<ModelComp>("ModelComp"); }

// Draws one object alone, with the scene camera's view as the modelview matrix, and returns the
// frame as four bytes a pixel. Clearing colour and depth first keeps an earlier picture out of the
// comparison.
std::vector<std::uint8_t> frameOf(const GameObject& object) {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(ObjectManager::GetInstance().camera.view.Data());
  RenderTest::graphics().drawObject(object);
  glFinish();
  return gltest::ReadFrame();
}

// Pixels whose colour differs by more than a rounding step.
size_t differing(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  size_t n = 0;
  for (size_t i = 0; i < a.size(); i += 4) {
    // The largest difference over red, green and blue decides, and alpha is left out. A channel
    // going from 100 to 102 gives d = 2 and does not count; 103 gives 3 and does.
    int d = 0;
    for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(int(a[i + k]) - int(b[i + k])));
    n += d > 2;
  }
  return n;
}

size_t covered(const std::vector<std::uint8_t>& frame) {
  size_t n = 0;
  for (size_t i = 0; i < frame.size(); i += 4)
    n += !RenderTest::IsBackground({frame[i], frame[i + 1], frame[i + 2], frame[i + 3]});
  return n;
}

// The skinning palette of every bone, composed from the bones' local poses down the tree.
void composePalette(const Skeleton& s, uint32_t bone, const Matrix& parent,
                    std::vector<Matrix>& palette) {
  const Matrix here = parent * s.bones[bone].poseMatrix();
  // The offset matrix acts on the vertex first, then the bone's pose, then its ancestors'.
  // Children are handed the chain without this offset, since each bone applies only its own.
  palette[bone] = here * s.bones[bone].offsetMatrix;
  for (uint32_t child : s.bones[bone].children) composePalette(s, child, here, palette);
}

// The mesh with every vertex moved and every corner normal turned as skinning does.
Mesh skinnedReference(const Mesh& bind, const Skeleton& skeleton) {
  std::vector<Matrix> palette(skeleton.bones.size());
  composePalette(skeleton, skeleton.rootBone, Matrix(), palette);
  Mesh mesh = bind;
  // Returns the weighted sum together with the weight total, so the caller can divide by it or see
  // that no bone holds the vertex.
  auto blend = [&](const Vertex& v, const Vector& x) {
    Vector sum;
    float total = 0;
    for (uint32_t s = 0; s < v.numBones; ++s) {
      sum += v.skinWeights[s] * (palette[v.boneIndex[s]] * x);
      total += v.skinWeights[s];
    }
    return std::make_pair(sum, total);
  };
  for (Vertex& v : mesh.verts) {
    const auto [p, total] = blend(v, Vector(v.pos[0], v.pos[1], v.pos[2], 1));
    // A vertex without weight stays at its bind position instead of being divided by almost zero.
    // Otherwise the division evens out weights that do not add up to 1: 0.5 and 0.25 under
    // identity matrices sum to 0.75 x, and dividing by 0.75 gives x back.
    if (total <= 1e-6f) continue;
    for (int k = 0; k < 3; ++k) v.pos[k] = (&p.x)[k] / total;
  }
  for (size_t t = 0; t < mesh.tris.size(); ++t)
    for (int c = 0; c < 3; ++c) {
      // Weights belong to the vertex, normals to the triangle's corner. With w = 0 the palette's
      // translations drop out and only the turning part acts on the normal.
      const Vertex& v = bind.verts[mesh.tris[t].indices[c]];
      const float* n = bind.tris[t].normals[c];
      const auto [turned, total] = blend(v, Vector(n[0], n[1], n[2], 0));
      if (total > 1e-6f) mesh.setCornerNormal(uint32_t(t), c, turned);
    }
  return mesh;
}

// A copy of the viewed object drawn through the skinning program with an identity palette:
// the given mesh exactly where its vertices lie, lit alike.
GameObject unskinnedCopy(const Mesh& mesh) {
  GameObject copy = viewed();
  ModelComp& model = *copy.GetComponentAs<ModelComp>("ModelComp");
  model.mesh = mesh;
  ResourceManager::GetInstance().buildBuffers(model.mesh);
  // The mesh may already hold skinned positions; the pose's own palette would move them a second
  // time.
  model.skeleton.skinMatrices.fill(Matrix());
  return copy;
}

// Sets the clock and evaluates the pose under one hold of the scene lock. The 0 given to
// animateObject keeps the pose at exactly the requested time.
void poseAt(double time) {
  std::lock_guard<std::mutex> guard(ObjectManager::GetInstance().lock);
  viewedModel().skeleton.setTime(time);
  AnimationManager::animateObject(viewed(), 0);
}

class MeshviewRender : public RenderTest {
 protected:
  // Returns void because the ASSERT macros need it. Tests call poseAt afterwards to choose the
  // moment they draw.
  void startArm() {
    auto model = LoadViewerModel(ConvertArm(ScratchDir("render")), "");
    ASSERT_TRUE(model) << model.error().text;
    viewer.Start(std::move(*model), 0, true, false);
  }
  ModelViewer viewer;
};

TEST_F(MeshviewRender, ConvertedArmAtTimeZeroIsItsBindPose) {
  startArm();
  poseAt(0);
  const auto skinned = frameOf(viewed());
  const auto bind = frameOf(unskinnedCopy(viewedModel().mesh));
  // Two empty frames would also be equal, so the arm has to be seen before the comparison means
  // anything.
  EXPECT_GT(covered(skinned), 5000u) << "the arm fills a good part of the view";
  EXPECT_EQ(differing(skinned, bind), 0u);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(MeshviewRender, LaterTimesDifferFromTheBindPoseAndMatchCpuSkinning) {
  startArm();
  poseAt(0);
  // Each reference is skinned from this one bind mesh, so the poses of the three times do not pile
  // up.
  const Mesh bindMesh = viewedModel().mesh;
  const auto bind = frameOf(viewed());
  for (const double time : {0.5, 1.0, 1.5}) {
    poseAt(time);
    const auto skinned = frameOf(viewed());
    // An arm that never moved would still match its own reference, so a clear change from the bind
    // pose is required too.
    EXPECT_GT(differing(skinned, bind), 2000u) << time;
    const auto reference =
        frameOf(unskinnedCopy(skinnedReference(bindMesh, viewedModel().skeleton)));
    // Edges may round to the neighbouring pixel.
    EXPECT_LT(differing(skinned, reference), 40u) << time;
  }
}

TEST_F(MeshviewRender, FiftyBonesAreSkinnedWhereTheReferencePutsEveryVertex) {
  ViewerModel model;
  MakeRibbon(50, model.mesh, model.skeleton);
  viewer.Start(std::move(model), 1.0, true, false);
  ASSERT_TRUE(viewer.CpuSkinned());
  poseAt(1.0);
  // Comes after the pose and before the drawing, so that the position buffer read back below
  // belongs to time 1.0.
  viewer.AfterPose();
  const auto drawn = frameOf(viewed());
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  const ModelComp& comp = viewedModel();
  // The vertices in comp.mesh are still in the bind pose here; the moved positions are read from
  // the GL buffer alone.
  const Mesh reference = skinnedReference(comp.mesh, comp.skeleton);
  // Three corners of three floats for each triangle, without sharing vertices. Corner 1 of
  // triangle 2 starts at (2 * 3 + 1) * 3 = 21.
  std::vector<float> positions(comp.mesh.tris.size() * 9);
  glBindBuffer(GL_ARRAY_BUFFER, comp.mesh.buffers[Mesh::kPositionBuffer]);
  glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(positions.size() * sizeof(float)),
                     positions.data());
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  float tipMoved = 0;
  for (size_t t = 0; t < reference.tris.size(); ++t)
    for (int c = 0; c < 3; ++c) {
      const uint32_t v = reference.tris[t].indices[c];
      for (int k = 0; k < 3; ++k)
        ASSERT_NEAR(positions[(t * 3 + c) * 3 + k], reference.verts[v].pos[k], 1e-4f)
            << "triangle " << t << " corner " << c;
      // Keeps the largest vertical shift from the bind pose, which shows that the match above was
      // not between two unmoved ribbons.
      tipMoved =
          std::max(tipMoved, std::abs(reference.verts[v].pos[1] - comp.mesh.verts[v].pos[1]));
    }
  EXPECT_GT(tipMoved, 2.0f) << "the bones past the 40th curl the ribbon's end";
  EXPECT_GT(covered(drawn), 3000u);
  EXPECT_LT(differing(drawn, frameOf(unskinnedCopy(reference))), 40u);
}

// A real export: the animated cylinder of Debian's assimp-testmodels, converted, bends
// between its keys and is drawn without GL errors.
TEST_F(MeshviewRender, AssimpTestCylinderBendsWithItsJoints) {
  const std::string source = "/usr/share/assimp/models/X/anim_test.x";
  if (!fs::exists(source)) GTEST_SKIP() << "assimp-testmodels not installed";
  DotXModel converted;
  {
    // The capture lasts only to the end of this block, while the converted model is declared
    // outside to outlive it.
    CapturedLog quiet;
    ConvertOptions names;
    names.meshFrame = "pCylinder1";
    names.rootFrame = "joint1";
    names.animSet = "cylinder_test";
    converted = loadModel(source, names);
  }
  ASSERT_TRUE(converted.inputOpened);
  // Goes through files on disk, so the written model and the viewer's loader are tested along with
  // the conversion.
  const std::string meshPath =
      WriteModel(ScratchDir("assimp"), "cylinder", converted.mesh, converted.skeleton);
  auto model = LoadViewerModel(meshPath, "");
  ASSERT_TRUE(model) << model.error().text;
  ASSERT_EQ(model->skeleton.bones.size(), 4u);
  viewer.Start(std::move(*model), 0, true, false);
  poseAt(0);
  const auto rest = frameOf(viewed());
  poseAt(0.5);
  const auto bent = frameOf(viewed());
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  EXPECT_GT(covered(rest), 5000u);
  EXPECT_GT(differing(rest, bent), 1000u);
}

}  // namespace
