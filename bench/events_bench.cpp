// Cost of the per-contact debug-line traffic: build, post and fetch one "DebugDraw" event per
// contact, as the collision thread and Graphics do every frame.
#include <benchmark/benchmark.h>

#include "event_manager.h"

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

// The path the modules take: the collision thread's four-parameter line, posted one by one, and
// a fetch into a kept buffer that is read the way the headless renderer checks each line.
static void BM_DebugLineEventsAsModules(benchmark::State& state) {
  EventManager em;
  const int count = static_cast<int>(state.range(0));
  std::vector<Event> inbox;
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      Event line("CollisionManager", "Graphics", "DebugDraw");
      line.SetParam("type", "line");
      line.SetParam("color", Vector(0, 0.75f, 0.75f, 1));
      line.SetParam("pointA", Vector(float(i), 0, 0, 0));
      line.SetParam("pointB", Vector(float(i), 1, 0, 0));
      em.SendEvent(std::move(line));
    }
    em.TakeEvents("Physics", inbox);  // the first fetch of a frame distributes everything
    em.TakeEvents("Graphics", inbox);
    float sum = 0;
    for (auto it = inbox.rbegin(); it != inbox.rend(); ++it) {
      if (it->GetParam<std::string>("type") == "line") sum += it->GetParam<Vector>("pointB").y;
      sum += it->GetParam<Vector>("color").w + it->GetParam<Vector>("pointA").x;
    }
    inbox.clear();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DebugLineEventsAsModules)->Arg(7000);

// The contact lines as they go now: each a copy of one prepared line with its two points added,
// built into a kept list, posted whole, fetched into a kept buffer, checked the way the headless
// renderer checks each line, then dropped.
static void BM_ContactLinesBatch(benchmark::State& state) {
  EventManager em;
  em.RegisterClient("Graphics");
  const int count = static_cast<int>(state.range(0));
  std::vector<Event> lines, inbox;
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
    em.TakeEvents("Graphics", inbox);
    float sum = 0;
    for (auto it = inbox.rbegin(); it != inbox.rend(); ++it) {
      if (it->name != "DebugDraw") continue;
      if (it->GetParam<std::string>("type") == "line") sum += it->GetParam<Vector>("pointB").y;
      if (it->HasParam("color")) sum += it->GetParam<Vector>("color").w;
      sum += it->GetParam<Vector>("pointA").x;
    }
    inbox.clear();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ContactLinesBatch)->Arg(7000);

BENCHMARK_MAIN();
