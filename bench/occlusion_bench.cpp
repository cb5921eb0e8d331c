// Cost of the occlusion-culled view in a hidden window (run under xvfb-run for the software
// renderer): a row of walls with 200 boxes behind and beside them. Prints the median time of
// the whole occlusion frame, of its culling part (occluders into the maps, read back, coarser
// levels, both test passes) and, for comparison, of drawing every object without culling;
// then the CPU-only part (levels and tests on ready maps).
// Usage: occlusion_bench [FRAMES]   (default 200 frames per figure)
#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "gl_bench_context.h"
#include "graphics.h"
#include "model_comp.h"
#include "object_manager.h"
#include "occlusion.h"
#include "occlusion_comp.h"
#include "primitives.h"
#include "resource_manager.h"
#include "system.h"

namespace {
constexpr int kBoxes = 200;
constexpr int kWarmFrames = 20;
// Frames measured per figure; the first argument sets it (a few for a quick check).
int measuredFrames = 200;

void add(const std::string& name, const Vector& at, const Mesh& mesh, bool occluder) {
  GameObject object;
  object.name = name;
  object.position = at;
  ModelComp model;
  model.mesh = mesh;
  model.mesh.textured = false;
  ResourceManager::GetInstance().buildBuffers(model.mesh);
  object.AttachComponent(model);
  OcclusionComp box;
  for (const Vertex& v : mesh.verts) {
    for (int a = 0; a < 3; ++a) box.boxHalfSize[a] = std::max(box.boxHalfSize[a], v.pos[a]);
  }
  box.isOccluder = occluder;
  object.AttachComponent(box);
  ObjectManager::GetInstance().AddObject(object);
}

void buildScene() {
  for (int w = 0; w < 4; ++w)
    add("wall" + std::to_string(w), Vector(-9 + 6 * w, 2, 0), makeBox(2, 2, 2, 5.5f, 4, 0.5f),
        true);
  const Mesh box = makeBox(2, 2, 2, 0.8f, 0.8f, 0.8f);
  for (int k = 0; k < kBoxes; ++k) {
    // Two thirds behind the walls, the rest in front of them.
    const float z = k % 3 == 2 ? 6.0f : -3.0f - static_cast<float>(k % 5);
    add("box" + std::to_string(k), Vector(-10.0f + 0.1f * k, 0.5f + 0.2f * (k % 7), z), box, false);
  }
}

double medianMs(GLFWwindow* window, const std::function<void()>& frame,
                std::vector<double>* cull = nullptr) {
  std::vector<double> ms;
  for (int f = 0; f < kWarmFrames + measuredFrames; ++f) {
    const auto t0 = std::chrono::steady_clock::now();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(ObjectManager::GetInstance().camera.view.Data());
    frame();
    glFinish();
    const auto t1 = std::chrono::steady_clock::now();
    glfwSwapBuffers(window);
    if (f < kWarmFrames) continue;
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    if (cull) cull->push_back(lastOcclusionStats().cullSeconds * 1000);
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) measuredFrames = std::max(1, std::atoi(argv[1]));
  GLFWwindow* window = OpenBenchWindow("occlusion_bench", 0);
  if (!window) return 1;
  Graphics& graphics = Graphics::GetInstance();
  graphics.Init();
  Camera& camera = ObjectManager::GetInstance().camera;
  camera.focus = Vector(0, 1.5f, 0);
  camera.distance = 20;
  camera.pitch = 0.25f;
  camera.UpdateView();
  buildScene();
  // The counters line of every frame would dominate the measurement.
  std::ostringstream quiet;
  System::GetInstance().SetOutput(&quiet);

  std::vector<double> cull;
  const double culled = medianMs(
      window, [&] { drawOcclusionFrame(graphics); }, &cull);
  const OcclusionStats stats = lastOcclusionStats();
  const double all = medianMs(window, [&] {
    for (const auto& entry : ObjectManager::GetInstance().objects)
      graphics.drawObject(entry.second);
  });

  // The CPU part alone: levels from a ready level 0 and both tests for every object.
  OcclusionMaps maps = lastOcclusionMaps();
  ObjectManager& scene = ObjectManager::GetInstance();
  const Matrix viewProj = scene.projection * scene.camera.view;
  std::vector<std::pair<ScreenRect, ScreenRect>> rects;
  for (const auto& entry : scene.objects) {
    const OcclusionComp* box = entry.second.GetComponentAs<OcclusionComp>("OcclusionComp");
    if (box->isOccluder) continue;
    const Matrix m = viewProj * entry.second.WorldTransform();
    rects.push_back({screenRect(box->boxCenter, box->boxHalfSize, m, 80, 60),
                     screenRect(box->boxCenter, box->boxHalfSize, m, 40, 30)});
  }
  std::vector<double> cpu;
  int hidden = 0;
  for (int f = 0; f < measuredFrames; ++f) {
    const auto t0 = std::chrono::steady_clock::now();
    maps.buildCoarserLevels();
    hidden = 0;
    for (const auto& [r80, r40] : rects) hidden += overlapTest(maps, r80) && depthTest(maps, r40);
    cpu.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  System::GetInstance().SetOutput(&std::cout);

  std::printf("%s, %d objects (%d occluders), %d culled, median of %d frames\n",
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)), stats.totalObjects,
              stats.numOccluders, stats.passDEBCount, measuredFrames);
  std::printf("occlusion frame   %7.3f ms (culling part %.3f ms), %d objects drawn\n", culled,
              median(cull), stats.drawn);
  std::printf("every object      %7.3f ms\n", all);
  std::printf("CPU levels+tests  %7.1f us for %zu objects (%d hidden)\n", median(cpu), rects.size(),
              hidden);
  return 0;
}
