// The .x reader's hot paths on a generated grid mesh held in memory: cutting the text into
// tokens, converting numbers, and the whole conversion with its normals, texture coordinates
// and skin weights; and a model of many bones.
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>
#include <string>

#include "dotx_parser.h"
#include "dotx_text.h"
#include "system.h"

namespace {

// The file's header, frame Box01 and the opening of its mesh: a side x side grid of vertices
// 0.125 apart in the z = 0 plane and two triangles a cell.
void openGridMesh(std::ostringstream& x, int side) {
  const int n = side * side;
  x << "xof 0302txt 0032\nFrame Box01 {\n Mesh {\n  " << n << ";\n";
  for (int i = 0; i < n; ++i)
    x << "  " << (i % side) * 0.125 << ";" << (i / side) * 0.125 << ";0.000000;"
      << (i + 1 == n ? ";" : ",") << "\n";
  const int quads = (side - 1) * (side - 1);
  x << "  " << 2 * quads << ";\n";
  for (int q = 0; q < quads; ++q) {
    const int a = (q / (side - 1)) * side + q % (side - 1);
    x << "  3;" << a << "," << a + 1 << "," << a + side + 1 << ";,\n";
    x << "  3;" << a << "," << a + side + 1 << "," << a + side << ";"
      << (q + 1 == quads ? ";" : ",") << "\n";
  }
}

// A side x side grid in frame Box01 with per-vertex normals and texture coordinates and one
// skin-weight block, in the layout the reader expects.
std::string gridModel(int side) {
  std::ostringstream x;
  const int n = side * side;
  openGridMesh(x, side);
  x << "  MeshNormals {\n   " << n << ";\n";
  for (int i = 0; i < n; ++i)
    x << "   0.000000;0.000000;1.000000;" << (i + 1 == n ? ";" : ",") << "\n";
  x << "  }\n  MeshTextureCoords {\n   " << n << ";\n";
  for (int i = 0; i < n; ++i) x << "   0.500000;0.250000;" << (i + 1 == n ? ";" : ",") << "\n";
  x << "  }\n  SkinWeights {\n   \"Dummy01\";\n   " << n << ";\n";
  for (int i = 0; i < n; ++i) x << "   " << i << (i + 1 == n ? ";" : ",") << "\n";
  for (int i = 0; i < n; ++i) x << "   1.000000" << (i + 1 == n ? ";" : ",") << "\n";
  x << "   1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0;;\n  }\n }\n}\n";
  x << "Frame Dummy01 {\n}\n";
  return x.str();
}

// A 16 x 16 grid skinned to a tree of `bones` frames (each frame with two children), one
// skin-weight block and one animation of two rotation keys per bone: the conversion's work per
// bone, where each bone is looked up by name among the frames, the bone infos and the
// animations.
std::string manyBonesModel(int bones) {
  const int side = 16, n = side * side;
  std::ostringstream x;
  openGridMesh(x, side);
  for (int b = 0; b < bones; ++b)
    x << "  SkinWeights {\n   \"Bone" << b << "\";\n   1;\n   " << b % n << ";\n   1.000000;\n"
      << "   1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0;;\n  }\n";
  x << " }\n}\n";
  const auto frame = [&](const auto& self, int b) -> void {
    x << "Frame Bone" << b << " {\n FrameTransformMatrix {\n"
      << "  1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.1,0.0,1.0;;\n }\n";
    for (int c = 2 * b + 1; c <= 2 * b + 2 && c < bones; ++c) self(self, c);
    x << "}\n";
  };
  frame(frame, 0);
  x << "AnimationSet Anim-1 {\n";
  for (int b = 0; b < bones; ++b)
    x << " Animation {\n  {Bone" << b << "}\n  AnimationKey {\n   0;\n   2;\n"
      << "   0;4;1.000000,0.000000,0.000000,0.000000;;,\n"
      << "   100;4;0.707107,0.000000,0.707107,0.000000;;;\n  }\n }\n";
  x << "}\n";
  return x.str();
}

// The reader logs as it goes; the benchmarks measure the reading.
struct Silence {
  Silence() : saved(std::cout.rdbuf(sink.rdbuf())) { System::GetInstance().SetOutput(&sink); }
  ~Silence() {
    std::cout.rdbuf(saved);
    System::GetInstance().SetOutput(&std::cout);
  }
  std::ostringstream sink;
  std::streambuf* saved;
};

void BM_TokenizeFile(benchmark::State& state) {
  const std::string text = gridModel(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tokenizeFile(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TokenizeFile)->Arg(64)->Arg(256);

void BM_ParseDouble(benchmark::State& state) {
  const char* pieces[] = {"1.000000", "-0.125000", "12345", "3;", "2.5e-3", "0.707107"};
  for (auto _ : state)
    for (const char* p : pieces) benchmark::DoNotOptimize(parseDouble(p));
  state.SetItemsProcessed(state.iterations() * 6);
}
BENCHMARK(BM_ParseDouble);

void BM_ConvertDotX(benchmark::State& state) {
  const std::string text = gridModel(static_cast<int>(state.range(0)));
  Silence silence;
  for (auto _ : state) {
    benchmark::DoNotOptimize(convertDotX(text));
    silence.sink.str({});
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ConvertDotX)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_ConvertManyBones(benchmark::State& state) {
  const std::string text = manyBonesModel(static_cast<int>(state.range(0)));
  Silence silence;
  if (const DotXModel model = convertModel(text, ConvertOptions());
      !model.error.empty() || model.skeleton.bones.size() != static_cast<size_t>(state.range(0)))
    state.SkipWithError("the generated model did not convert");
  for (auto _ : state) {
    benchmark::DoNotOptimize(convertModel(text, ConvertOptions()));
    silence.sink.str({});
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ConvertManyBones)->Arg(500)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
