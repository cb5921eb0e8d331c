// Replays the inputs the fuzzers kept (tests/data/fuzz/) through the same entries: the .x
// reader, the two file readers and the scene-file reader must hold their invariants on each.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_entries.h"

namespace fs = std::filesystem;

namespace {

// Runs entry on each file of the kind's directory. An entry reports by its return value: an empty
// string passes, other text fails and is printed with the input's path.
template <class Entry>
void replay(const std::string& kind, Entry entry) {
  const fs::path dir = fs::path(TEST_DATA_DIR) / "fuzz" / kind;
  // Stops here if the directory is missing, since the iterator below would throw.
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  int inputs = 0;
  for (const auto& file : fs::directory_iterator(dir)) {
    std::ifstream in(file.path(), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fuzz::Quiet quiet;
    EXPECT_EQ(entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "")
        << file.path();
    ++inputs;
  }
  // Without this, an empty directory would pass with nothing checked.
  EXPECT_GT(inputs, 0) << dir;
}

}  // namespace

TEST(FuzzCorpus, DotXInputs) { replay("dotx", fuzz::convertText); }
TEST(FuzzCorpus, DotXInputsThroughEveryReader) {
  // The lambda gives replay a two-argument callable; convertAny also takes a header, as the next
  // two tests show.
  replay("dotx", [](const uint8_t* d, size_t n) { return fuzz::convertAny(d, n); });
}
TEST(FuzzCorpus, BinaryDotXInputs) {
  replay("dotx_binary",
         [](const uint8_t* d, size_t n) { return fuzz::convertAny(d, n, "xof 0303bin 0032"); });
}
TEST(FuzzCorpus, CompressedDotXInputs) {
  replay("dotx_compressed",
         [](const uint8_t* d, size_t n) { return fuzz::convertAny(d, n, "xof 0303bzip0032"); });
}
TEST(FuzzCorpus, MeshFiles) { replay("mesh", fuzz::readMeshFile); }
TEST(FuzzCorpus, SkeletonFiles) { replay("skeleton", fuzz::readSkeletonFile); }
TEST(FuzzCorpus, SceneFiles) { replay("scene", fuzz::readSceneText); }

// The scene entry's run notices a scene that the reader would refuse for going non-finite.
TEST(FuzzCorpus, SceneRunNoticesNonFiniteNumbers) {
  SceneDescription scene;
  for (const char* name : {"a", "b"}) {
    SceneObject o;
    o.name = name;
    o.size = Vector(0.5f, 0.5f, 0.5f, 0);
    o.position = Vector(name[0] == 'a' ? 0.0f : 3.0f, 2, 0, 0);
    o.gravity = 0;
    scene.objects.push_back(o);
  }
  scene.springs.push_back({"a", "b", 1, 1e38f});
  fuzz::Quiet quiet;
  EXPECT_EQ(fuzz::runScene(scene), "a dump is not finite");
  scene.springs[0].stiffness = 1;
  EXPECT_EQ(fuzz::runScene(scene), "");
}
