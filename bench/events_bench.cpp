// Cost of the per-contact debug-line traffic: build, post and fetch one "DebugDraw" event per
// contact, as the collision thread and Graphics do every frame.
#include <benchmark/benchmark.h>

#include "event_manager.h"
#include "graphics.h"
#include "program_options.h"

namespace {
// A Graphics module as a headless run has it: every delivered item is checked, then dropped.
Graphics& headlessGraphics() {
  static Graphics* graphics = [] {
    ProgramOptions options = RunOptions();
    options.headless = true;
    SetRunOptions(options);
    Graphics* g = &Graphics::GetInstance();
    g->Init();
    return g;
  }();
  return *graphics;
}
}  // namespace

static void BM_DebugLineEvents(benchmark::State& state) {
  EventManager em;
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      Event line("CollisionManager", "Graphics", "DebugDraw");
      line.SetParam("type", "line");
      line.SetParam("pointA", Vector(float(i), 0, 0, 0));
      line.SetParam("pointB", Vector(float(i), 1, 0, 0));
      em.SendEvent(std::move(line));
    }
    std::deque<Event> inbox = em.GetEvents("Graphics");
    float sum = 0;
    for (const Event& e : inbox) sum += e.GetParam<Vector>("pointB").y;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DebugLineEvents)->Arg(7000);

// Lines made from nothing and posted one by one, then handled by a headless Graphics module.
static void BM_DebugLineEventsAsModules(benchmark::State& state) {
  Graphics& graphics = headlessGraphics();
  EventManager& em = EventManager::GetInstance();
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      Event line("CollisionManager", "Graphics", "DebugDraw");
      line.SetParam("type", "line");
      line.SetParam("color", Vector(0, 0.75f, 0.75f, 1));
      line.SetParam("pointA", Vector(float(i), 0, 0, 0));
      line.SetParam("pointB", Vector(float(i), 1, 0, 0));
      em.SendEvent(std::move(line));
    }
    graphics.ProcessEvents();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DebugLineEventsAsModules)->Arg(7000);

// The contact lines as the modules take them: one batch of a prepared line and two points per
// contact, posted whole, then fetched by a headless Graphics module, which has each line made
// whole in turn, checks it and drops it.
static void BM_ContactLinesBatch(benchmark::State& state) {
  Graphics& graphics = headlessGraphics();
  EventManager& em = EventManager::GetInstance();
  const int count = static_cast<int>(state.range(0));
  EventBatch lines;
  for (auto _ : state) {
    Event prepared("CollisionManager", "Graphics", "DebugDraw");
    prepared.SetParam("type", "line");
    prepared.SetParam("color", Vector(0, 0.75f, 0.75f, 1));
    lines.Start(prepared, {"pointA", "pointB"});
    for (int i = 0; i < count; ++i)
      lines.Add({Vector(float(i), 0, 0, 0), Vector(float(i), 1, 0, 0)});
    em.SendEvents(lines);
    graphics.ProcessEvents();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ContactLinesBatch)->Arg(7000);

// The same lines as whole events: each a copy of the prepared line with its two points added,
// built into a kept list and posted whole.
static void BM_ContactLinesAsEvents(benchmark::State& state) {
  Graphics& graphics = headlessGraphics();
  EventManager& em = EventManager::GetInstance();
  const int count = static_cast<int>(state.range(0));
  std::vector<Event> lines;
  for (auto _ : state) {
    Event prepared("CollisionManager", "Graphics", "DebugDraw");
    prepared.SetParam("type", "line");
    prepared.SetParam("color", Vector(0, 0.75f, 0.75f, 1));
    lines.clear();
    lines.reserve(count);
    for (int i = 0; i < count; ++i) {
      Event& line = lines.emplace_back(prepared);
      line.SetParam("pointA", Vector(float(i), 0, 0, 0));
      line.SetParam("pointB", Vector(float(i), 1, 0, 0));
    }
    em.SendEvents(lines);
    graphics.ProcessEvents();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ContactLinesAsEvents)->Arg(7000);

BENCHMARK_MAIN();
