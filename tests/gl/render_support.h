// Shared set-up of the renderer tests: Graphics started once in the shared context, a fixed
// camera, an empty scene per test, and projection of world points to window pixels.
#pragma once

#include <string>

#include "event_manager.h"
#include "game_object.h"
#include "gl_fixture.h"
#include "graphics.h"
#include "mesh.h"
#include "model_comp.h"
#include "object_manager.h"
#include "program_options.h"
#include "system.h"
#include "test_support.h"

namespace rendertest {

constexpr gltest::Rgba kBackground = {128, 128, 128, 255};

struct Pixel {
  int x = 0;
  int y = 0;
};

class RenderTest : public gltest::GlTest {
 protected:
  void SetUp() override {
    gltest::GlTest::SetUp();
    if (HasFatalFailure()) return;
    static const bool started = [] {
      ProgramOptions options;
      options.shaderDir = SHADER_DIR;
      SetRunOptions(options);
      EventManager::GetInstance().Init();
      Graphics::GetInstance().Init();
      return true;
    }();
    (void)started;
    Graphics& g = graphics();
    g.renderMode = 2;
    g.doHOMDraw = false;
    g.debugQueue.clear();
    g.frameErrorCheck = GlErrorCheck();
    g.skinnedErrorCheck = GlErrorCheck();
    g.skeletonErrorCheck = GlErrorCheck();
    EventManager::GetInstance().GetEvents("Graphics");
    ObjectManager& scene = ObjectManager::GetInstance();
    scene.objects.clear();
    scene.curves.clear();
    LookFrom(10);
    glViewport(0, 0, gltest::kWidth, gltest::kHeight);
  }

 public:
  static Graphics& graphics() { return Graphics::GetInstance(); }

  // The eye on +z at this distance from the origin, looking along -z: world x and y map to
  // window x and y.
  static void LookFrom(float distance, float pitch = 0, float yaw = 0) {
    Camera& camera = ObjectManager::GetInstance().camera;
    camera.mode = 1;
    camera.focus = Vector();
    camera.distance = distance;
    camera.pitch = pitch;
    camera.yaw = yaw;
    camera.UpdateView();
  }

  // What the frame starts with, for tests that call the drawing operations directly.
  static void BeginFrame() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(ObjectManager::GetInstance().camera.view.Data());
  }

  // Window pixel of a world point through the scene's camera and projection.
  static Pixel Project(const Vector& world) {
    const ObjectManager& scene = ObjectManager::GetInstance();
    const Vector p = scene.projection * (scene.camera.view * Vector(world.x, world.y, world.z, 1));
    const float x = (p.x / p.w + 1) * 0.5f * gltest::kWidth;
    const float y = (p.y / p.w + 1) * 0.5f * gltest::kHeight;
    return {static_cast<int>(x), static_cast<int>(y)};
  }

  static gltest::Rgba At(const Vector& world) {
    const Pixel p = Project(world);
    return gltest::ReadPixel(p.x, p.y);
  }

  static bool IsBackground(const gltest::Rgba& c) {
    return gltest::ColorDistance(c, kBackground) <= 2;
  }

  static GameObject ObjectWith(const std::string& name, const ModelComp& model,
                               const Vector& position = Vector()) {
    GameObject object;
    object.name = name;
    object.position = position;
    object.AttachComponent(model);
    return object;
  }

 protected:
  CapturedLog log;
};

// A flat quad in the z = 0 plane facing +z, from (x0, y0) to (x1, y1), every corner with the
// given colour and texture coordinates spanning [0, 1].
inline void AddQuad(Mesh& mesh, float x0, float y0, float x1, float y1, const Vector& rgb) {
  const uint32_t a = mesh.addVertex(Vertex(x0, y0, 0));
  const uint32_t b = mesh.addVertex(Vertex(x1, y0, 0));
  const uint32_t c = mesh.addVertex(Vertex(x1, y1, 0));
  const uint32_t d = mesh.addVertex(Vertex(x0, y1, 0));
  const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const uint32_t corners[2][3] = {{a, b, c}, {a, c, d}};
  for (const auto& tri : corners) {
    const uint32_t t = mesh.addTriangle(tri[0], tri[1], tri[2]);
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = tri[k] - a;
      mesh.setCornerNormal(t, k, Vector(0, 0, 1));
      mesh.setCornerColor(t, k, rgb);
      mesh.setCornerTexCoord(t, k, uv[v][0], uv[v][1]);
    }
  }
}

}  // namespace rendertest
