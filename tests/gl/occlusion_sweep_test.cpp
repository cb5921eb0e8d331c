// Occlusion culling against an ordinary depth-tested draw: over a few hundred orbit cameras
// around the showcase's row of walls, no object with a visible pixel is ever culled, and the
// culling still removes a good share of the objects that are hidden on screen.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "occlusion.h"
#include "occlusion_comp.h"
#include "render_support.h"
#include "showcase_scene.h"

namespace {

using rendertest::RenderTest;

struct Tested {
  const GameObject* object;
  const ModelComp* model;
  OcclusionComp* box;
};

Matrix modelMatrix(const Tested& t) {
  Matrix scale;
  scale(0, 0) = scale(1, 1) = scale(2, 2) = t.model->scale;
  return t.object->WorldTransform() * scale;
}

class OcclusionSweepTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    if (HasFatalFailure()) return;
    System::GetInstance().width = gltest::kWidth;
    System::GetInstance().height = gltest::kHeight;
    showcase::AddOccluderRow();
    for (auto& entry : ObjectManager::GetInstance().objects) {
      GameObject& o = entry.second;
      objects.push_back({&o, o.GetComponentAs<ModelComp>("ModelComp"),
                         o.GetComponentAs<OcclusionComp>("OcclusionComp")});
    }
  }

  // Pixels of each object in a frame where every object is drawn flat in a red level of its
  // own (index + 1), depth tested, on black.
  std::vector<int> VisiblePixels() {
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glUseProgram(0);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DITHER);
    glDisable(GL_MULTISAMPLE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glViewport(0, 0, gltest::kWidth, gltest::kHeight);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(ObjectManager::GetInstance().camera.view.Data());
    for (size_t i = 0; i < objects.size(); ++i) {
      glPushMatrix();
      glMultMatrixf(modelMatrix(objects[i]).Data());
      glColor3ub(static_cast<GLubyte>(i + 1), 0, 0);
      graphics().drawMeshShape(objects[i].model->mesh);
      glPopMatrix();
    }
    glPopAttrib();
    const std::vector<std::uint8_t> frame = gltest::ReadFrame();
    std::vector<int> pixels(objects.size(), 0);
    for (size_t p = 0; p < frame.size(); p += 4) {
      const int id = frame[p];
      if (id > 0 && id <= static_cast<int>(objects.size())) ++pixels[id - 1];
    }
    return pixels;
  }

  // The occlusion frame as Graphics draws it.
  void OcclusionFrame() {
    BeginFrame();
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    drawOcclusionFrame(graphics());
    glPopAttrib();
  }

  bool OnScreen(const Tested& t) const {
    const ObjectManager& scene = ObjectManager::GetInstance();
    const Matrix m = scene.projection * scene.camera.view * t.object->WorldTransform();
    return !screenRect(t.box->boxCenter, t.box->boxHalfSize, m, kOcclusionWidth, kOcclusionHeight)
                .Empty(1e-8f);
  }

  std::vector<Tested> objects;
};

TEST_F(OcclusionSweepTest, NoVisibleObjectIsCulledAndManyHiddenOnesAre) {
  // Orbits around the showcase's own focus and around the middle of the row, from the front
  // and both sides, from level to steeply down, near and far.
  int cameras = 0, hiddenOnScreen = 0, hiddenOnScreenCulled = 0, visibleViews = 0;
  int violations = 0;
  double cullSeconds = 0;
  std::ostringstream culledVisible;
  for (const Vector& focus : {Vector(2, 1.5f, 0), Vector(8, 1.5f, -6)}) {
    for (const float distance : {8.0f, 12.0f, 17.0f, 24.0f}) {
      for (int y = 0; y < 9; ++y) {
        for (int p = 0; p < 8; ++p) {
          Camera& camera = ObjectManager::GetInstance().camera;
          camera.mode = 1;
          camera.focus = focus;
          camera.distance = distance;
          camera.yaw = -1.2f + 0.3f * static_cast<float>(y);
          camera.pitch = 0.2f * static_cast<float>(p);
          camera.UpdateView();
          ++cameras;

          OcclusionFrame();
          cullSeconds += lastOcclusionStats().cullSeconds;
          const std::vector<int> pixels = VisiblePixels();
          for (size_t i = 0; i < objects.size(); ++i) {
            const OcclusionComp& box = *objects[i].box;
            if (box.isOccluder) continue;
            const bool culled = box.passedHOM && box.passedDEB;
            if (pixels[i] > 0) {
              ++visibleViews;
              if (culled && ++violations <= 12) {
                culledVisible << "\n  " << objects[i].object->name << " with " << pixels[i]
                              << " pixels around (" << focus.x << ", " << focus.z
                              << ") at distance " << distance << ", yaw " << camera.yaw
                              << ", pitch " << camera.pitch;
              }
            } else if (OnScreen(objects[i])) {
              ++hiddenOnScreen;
              hiddenOnScreenCulled += culled;
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(violations, 0) << "culled while visible:" << culledVisible.str();
  std::printf(
      "occlusion sweep: %d cameras, %d visible object views, %d culled while visible; "
      "%d of %d views of hidden on-screen objects culled; culling %.3f ms a frame\n",
      cameras, visibleViews, violations, hiddenOnScreenCulled, hiddenOnScreen,
      1000 * cullSeconds / cameras);
  // The culling must still pay: a good share of the hidden objects on screen are found
  // hidden (about 45 %; the rest reach within a map pixel of a wall's edge, or are hidden by
  // objects that are no occluders).
  ASSERT_GT(hiddenOnScreen, 100);
  EXPECT_GT(hiddenOnScreenCulled * 5, hiddenOnScreen * 2);
}

}  // namespace
