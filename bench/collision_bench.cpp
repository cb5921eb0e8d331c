// Collision update cost on the benchmark towers: the ground slab and N unit cubes in layers of
// 10 x 10 (spacing 1.5). "start" is the layout as built (layers 0.02 apart, nothing touching),
// "resting" sinks every cube 0.01 into what lies below it, as a settled stack would be, and
// "tilted" also turns each cube by up to 0.01 rad, as settled cubes are; "nudged" is tilted with
// every layer moved 2 mm along x and back in turns, against its neighbours, frame after frame, so
// that no pair's contacts can be taken from the pair cache; "tumbling" moves and turns every cube
// by up to 0.08 each frame, farther than its box in the grid reaches.
// Each size runs with every sweep pair tested ("x-z only"), with the height cull, and with the
// height cull and the grid of cells ("grid", the stable solver's); then with the grid and
// several contacts a pair, over the welded hulls ("grid+many") and over the reduced hulls with
// the pair cache ("reduced", the stable solver's). "broad" is the update's broad stage (the
// search for pairs).
// Usage: collision_bench [frames] [N ...]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "collision_manager.h"
#include "collision_shapes.h"
#include "event_manager.h"
#include "model_comp.h"
#include "object_manager.h"
#include "primitives.h"

namespace {

void addBody(const std::string& name, const Mesh& mesh, const Vector& position) {
  GameObject obj;
  obj.name = name;
  ModelComp model;
  model.mesh = mesh;
  obj.AttachComponent(model);
  obj.AttachComponent(CollisionComp());
  CollisionManager::GetInstance().generateBoundingSphere(obj);
  CollisionManager::GetInstance().generateHull(obj);
  obj.position = position;
  auto* shape = obj.GetComponentAs<CollisionComp>("CollisionComp");
  shape->groupMask |= 1;
  shape->collideMask |= 1;
  ObjectManager::GetInstance().AddObject(obj);
}

void buildTowers(int n, float layerStep) {
  ObjectManager& scene = ObjectManager::GetInstance();
  {
    std::lock_guard<std::mutex> hold(scene.lock);
    scene.objects.clear();
  }
  addBody("GROUND_PLANE", makeBox(5, 5, 5, 100, 10, 100), Vector(0, -5, 0));
  const Mesh cube = makeBox(2, 2, 2, 1, 1, 1);
  for (int k = 0; k < n; ++k) {
    const float x = 1.5f * (k % 10 - 4.5f);
    const float z = 1.5f * ((k / 10) % 10 - 4.5f);
    const float y = 0.5f + layerStep * (k / 100);
    addBody("box" + std::to_string(k), cube, Vector(x, y, z));
  }
}

enum class Search { kSweep, kCull, kGrid, kGridMany, kReduced };

void run(int n, int frames, const char* layout, float sink, float layerStep, Search search,
         float tilt = 0, float nudge = 0, float tumble = 0) {
  const bool cullHeight = search != Search::kSweep;
  buildTowers(n, layerStep);
  if (tilt != 0) {
    // Settled stacks are never exactly level: a small turn about a fixed odd axis per cube.
    ObjectManager& scene = ObjectManager::GetInstance();
    std::lock_guard<std::mutex> hold(scene.lock);
    int k = 0;
    for (auto& [name, obj] : scene.objects) {
      if (name == "GROUND_PLANE") continue;
      const float a = tilt * static_cast<float>((k++ % 7) - 3) / 3;
      const Vector axis = Normalized(Vector(0.3f, 1, 0.5f));
      obj.orientation = Quaternion(std::cos(a / 2), axis * std::sin(a / 2));
    }
  }
  CollisionManager::GetInstance().cullHeight = cullHeight;
  CollisionManager::GetInstance().cellGrid = search >= Search::kGrid;
  CollisionManager::GetInstance().doMultipleContacts = search >= Search::kGridMany;
  CollisionManager::GetInstance().reducedHulls = search == Search::kReduced;
  if (sink != 0) {
    ObjectManager& scene = ObjectManager::GetInstance();
    std::lock_guard<std::mutex> hold(scene.lock);
    for (auto& [name, obj] : scene.objects) {
      if (name != "GROUND_PLANE")
        obj.position.y -= sink * (1 + (obj.position.y - 0.5f) / layerStep);
    }
  }
  CollisionManager& collision = CollisionManager::GetInstance();
  EventManager& events = EventManager::GetInstance();
  double update = 0, drain = 0, broad = 0, narrow = 0;
  size_t contacts = 0;
  for (int f = 0; f < frames; ++f) {
    if (nudge != 0) {
      ObjectManager& scene = ObjectManager::GetInstance();
      std::lock_guard<std::mutex> hold(scene.lock);
      // Neighbouring layers move against each other, so that every pair has moved.
      for (auto& [name, obj] : scene.objects) {
        if (name == "GROUND_PLANE") continue;
        const int layer = static_cast<int>(obj.position.y);
        obj.position.x += (layer + f) % 2 ? -nudge : nudge;
      }
    }
    if (tumble != 0) {
      ObjectManager& scene = ObjectManager::GetInstance();
      std::lock_guard<std::mutex> hold(scene.lock);
      // Every cube moves and turns farther than its grid box reaches, as in a collapsing pile:
      // the grid is made again every frame.
      int k = 0;
      for (auto& [name, obj] : scene.objects) {
        if (name == "GROUND_PLANE") continue;
        const float phase = 0.7f * static_cast<float>(k++) + 0.9f * static_cast<float>(f);
        obj.position +=
            tumble * Vector(std::sin(phase), 0.5f * std::cos(1.3f * phase), std::cos(phase), 0);
        const float a = 0.5f * tumble * std::sin(2.1f * phase);
        obj.orientation =
            Normalized(obj.orientation *
                       Quaternion(std::cos(a), Normalized(Vector(1, 0.4f, 0.2f)) * std::sin(a)));
      }
    }
    const auto t0 = std::chrono::steady_clock::now();
    collision.Update();
    const auto t1 = std::chrono::steady_clock::now();
    // The debug lines would be drawn and dropped by the renderer every frame.
    events.GetEvents("Graphics");
    const auto t2 = std::chrono::steady_clock::now();
    update += std::chrono::duration<double, std::milli>(t1 - t0).count();
    drain += std::chrono::duration<double, std::milli>(t2 - t1).count();
    contacts = collision.getContacts().size();
    for (const StageSpan& span : collision.stages) {
      if (span.stage == Stage::kBroad) broad += 1e3 * (span.end - span.begin);
      if (span.stage == Stage::kNarrow) narrow += 1e3 * (span.end - span.begin);
    }
  }
  std::printf(
      "%-8s %-9s N=%-5d update %8.3f ms/frame (%6.1f ns/pair)  broad %6.3f ms  narrow %6.3f ms  "
      "debug-line "
      "drain %6.3f ms  pairs %zu  contacts %zu\n",
      layout,
      search == Search::kReduced    ? "reduced"
      : search == Search::kGridMany ? "grid+many"
      : search == Search::kGrid     ? "grid"
      : search == Search::kCull     ? "cull-y"
                                    : "x-z only",
      n, update / frames, 1e6 * update / frames / double(collision.lastPairTests()), broad / frames,
      narrow / frames, drain / frames, collision.lastPairTests(), contacts);
}

// Each configuration runs in a child process of its own: the axis cache lives as long as the
// module, and one configuration's entries would otherwise crowd the next one's.
void runIsolated(int n, int frames, Search search) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    run(n, frames, "start", 0, 1.02f, search);
    run(n, frames, "resting", 0.01f, 1.0f, search);
    run(n, frames, "tilted", 0.01f, 1.0f, search, 0.01f);
    run(n, frames, "nudged", 0.01f, 1.0f, search, 0.01f, 0.002f);
    run(n, frames, "tumbling", 0.01f, 1.0f, search, 0.01f, 0, 0.08f);
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 60;
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {100, 1000, 4000};
  for (const int n : sizes) {
    for (const Search search :
         {Search::kSweep, Search::kCull, Search::kGrid, Search::kGridMany, Search::kReduced}) {
      if (search == Search::kSweep && std::getenv("BENCH_CULL_ONLY")) continue;
      runIsolated(n, frames, search);
    }
  }
  return 0;
}
