// Frame cost of the renderer with a scene of 200 boxes, drawn from GL buffers and in
// immediate mode, in a hidden window (run under xvfb-run for the software renderer), and of
// the 1000 boxes of the towers drawn subdivided (48 triangles) or lean (12), as large scenes are.
// Prints the Graphics frame time and its share of the 60 Hz budget (the title's load figure).
// Usage: render_bench [FRAMES]   (default 300 frames per figure)
#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl_bench_context.h"
#include "graphics.h"
#include "model_comp.h"
#include "object_manager.h"
#include "primitives.h"
#include "resource_manager.h"
#include "system.h"

namespace {
constexpr int kBoxes = 200;
constexpr int kWarmFrames = 30;
// Frames measured per figure; the first argument sets it (a few for a quick check).
int measuredFrames = 300;

void buildScene(bool buffered, int boxes = kBoxes, int subdivision = 2) {
  ObjectManager& scene = ObjectManager::GetInstance();
  scene.objects.clear();
  ModelComp model;
  model.mesh = makeBox(subdivision, subdivision, subdivision, 1, 1, 1);
  model.mesh.textured = false;
  for (int k = 0; k < boxes; ++k) {
    GameObject object;
    object.name = "box" + std::to_string(k);
    object.position = Vector(1.5f * (static_cast<float>(k % 10) - 4.5f),
                             0.5f + 1.02f * static_cast<float>(k / 100),
                             1.5f * (static_cast<float>((k / 10) % 10) - 4.5f));
    ModelComp own = model;
    if (buffered) ResourceManager::GetInstance().buildBuffers(own.mesh);
    object.AttachComponent(own);
    scene.AddObject(object);
  }
}

double medianFrameMs(GLFWwindow* window) {
  std::vector<double> ms;
  for (int f = 0; f < kWarmFrames + measuredFrames; ++f) {
    const auto t0 = std::chrono::steady_clock::now();
    Graphics::GetInstance().Update();
    glFinish();
    const auto t1 = std::chrono::steady_clock::now();
    glfwSwapBuffers(window);
    if (f >= kWarmFrames) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) measuredFrames = std::max(1, std::atoi(argv[1]));
  GLFWwindow* window = OpenBenchWindow("render_bench", 4);
  if (!window) return 1;
  Graphics::GetInstance().Init();
  Camera& camera = ObjectManager::GetInstance().camera;
  camera.distance = 25;
  camera.pitch = 0.5f;
  camera.yaw = 0.4f;
  camera.UpdateView();

  std::printf("%s, %d boxes of 48 triangles, median of %d frames\n",
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)), kBoxes, measuredFrames);
  // The 1 x 1 viewport leaves almost no pixels to fill: what remains is the cost of handing
  // the geometry to GL, which is what the buffers save.
  for (const int viewport : {800, 1}) {
    glViewport(0, 0, viewport, viewport == 1 ? 1 : 600);
    for (const bool buffered : {true, false}) {
      buildScene(buffered);
      const double ms = medianFrameMs(window);
      std::printf("%-9s %-10s %7.3f ms per frame  load %.6f\n", buffered ? "buffered" : "immediate",
                  viewport == 1 ? "1x1" : "800x600", ms, ms / (1000.0 * System::kFramePeriod));
    }
  }
  glViewport(0, 0, 800, 600);
  for (const int subdivision : {2, 1}) {
    buildScene(true, 1000, subdivision);
    std::printf("1000 boxes of %2d triangles  %7.3f ms per frame\n", 12 * subdivision * subdivision,
                medianFrameMs(window));
  }
  buildScene(false, 0);
  std::printf("no boxes (clear and grid)  %7.3f ms per frame\n", medianFrameMs(window));
  // What --screenshot adds to a frame it captures: reading the back buffer.
  std::vector<unsigned char> pixels(800 * 600 * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  std::vector<double> ms;
  for (int f = 0; f < 50; ++f) {
    Graphics::GetInstance().Update();
    glFinish();
    const auto t0 = std::chrono::steady_clock::now();
    glReadPixels(0, 0, 800, 600, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    const auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("read-back  %7.3f ms per captured frame\n", ms[ms.size() / 2]);
  return 0;
}
