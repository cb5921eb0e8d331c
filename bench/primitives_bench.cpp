// Building the procedural meshes: the demo scene's set (four boxes, the cone, the sphere, the
// ground slab and the marker cube) and how each builder grows with its resolution.
#include <benchmark/benchmark.h>

#include "primitives.h"

namespace {

void DemoSceneMeshes(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < 4; ++i) benchmark::DoNotOptimize(makeBox(2, 2, 2, 3, 1, 1));
    benchmark::DoNotOptimize(makeCone(16, 8, 1.5f, 0, 4));
    benchmark::DoNotOptimize(makeSphere(12, 12, 2));
    benchmark::DoNotOptimize(makeBox(5, 5, 5, 100, 10, 100));
    benchmark::DoNotOptimize(makeBox(4, 4, 4, 0.5f, 0.5f, 0.5f));
  }
}
BENCHMARK(DemoSceneMeshes)->Unit(benchmark::kMicrosecond);

// Resolution n: triangles grow as n^2 for every builder, so time against triangle count
// shows whether the de-duplicating addTriangle search makes building quadratic in it.
void Box(benchmark::State& state) {
  const int n = int(state.range(0));
  size_t tris = 0;
  for (auto _ : state) tris = makeBox(n, n, n, 1, 1, 1).tris.size();
  state.counters["tris"] = double(tris);
  state.SetComplexityN(int64_t(tris));
}
BENCHMARK(Box)->RangeMultiplier(2)->Range(2, 32)->Complexity()->Unit(benchmark::kMicrosecond);

void Sphere(benchmark::State& state) {
  const int n = int(state.range(0));
  size_t tris = 0;
  for (auto _ : state) tris = makeSphere(n, n, 1).tris.size();
  state.counters["tris"] = double(tris);
  state.SetComplexityN(int64_t(tris));
}
BENCHMARK(Sphere)->RangeMultiplier(2)->Range(4, 64)->Complexity()->Unit(benchmark::kMicrosecond);

void Cone(benchmark::State& state) {
  const int n = int(state.range(0));
  size_t tris = 0;
  for (auto _ : state) tris = makeCone(n, n, 1, 0, 2).tris.size();
  state.counters["tris"] = double(tris);
  state.SetComplexityN(int64_t(tris));
}
BENCHMARK(Cone)->RangeMultiplier(2)->Range(4, 64)->Complexity()->Unit(benchmark::kMicrosecond);

void Cylinder(benchmark::State& state) {
  const int n = int(state.range(0));
  size_t tris = 0;
  for (auto _ : state) tris = makeCylinder(n, 1, 2).tris.size();
  state.counters["tris"] = double(tris);
  state.SetComplexityN(int64_t(tris));
}
BENCHMARK(Cylinder)->RangeMultiplier(4)->Range(16, 4096)->Complexity()->Unit(
    benchmark::kMicrosecond);

void Lattice(benchmark::State& state) {
  const int n = int(state.range(0));
  size_t tris = 0;
  for (auto _ : state) tris = makeLattice(1, 1, n, n).tris.size();
  state.counters["tris"] = double(tris);
  state.SetComplexityN(int64_t(tris));
}
BENCHMARK(Lattice)->RangeMultiplier(2)->Range(4, 64)->Complexity()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
