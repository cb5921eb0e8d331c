// What one .x input may expand to: meshes placed by references and compressed bodies stay
// within a budget of the input's size, and a file beyond it is refused in one line instead of
// taking gigabytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dotx_scene.h"

namespace {

// A top-level mesh of n triangles, placed by `references` frames that name it.
std::string referencingFile(size_t triangles, size_t references) {
  std::string text = "xof 0303txt 0032\nMesh Shared {\n" + std::to_string(triangles * 3) + ";\n";
  for (size_t v = 0; v < triangles * 3; ++v)
    text += std::to_string(v % 7) + ";" + std::to_string(v % 5) + ";0;" +
            (v + 1 < triangles * 3 ? "," : ";") + "\n";
  text += std::to_string(triangles) + ";\n";
  for (size_t t = 0; t < triangles; ++t)
    text += "3;" + std::to_string(3 * t) + "," + std::to_string(3 * t + 1) + "," +
            std::to_string(3 * t + 2) + ";" + (t + 1 < triangles ? "," : ";") + "\n";
  text += "}\n";
  for (size_t r = 0; r < references; ++r)
    text += "Frame F" + std::to_string(r) + " { { Shared } }\n";
  return text;
}

// A compressed file's header and announced size, without blocks.
std::string announcing(uint32_t total, size_t padding) {
  std::string file = "xof 0303tzip0032";
  file.append(reinterpret_cast<const char*>(&total), 4);
  return file + std::string(padding, '\0');
}

}  // namespace

TEST(DotXBudget, GrowsWithTheInputBetweenAFloorAndACeiling) {
  const size_t MiB = size_t{1} << 20;
  struct Case {
    size_t input, budget;
  } cases[] = {
      {0, 16 * MiB},         {1000, 16 * MiB},       {256 * 1024, 16 * MiB},   {1 * MiB, 64 * MiB},
      {10 * MiB, 640 * MiB}, {16 * MiB, 1024 * MiB}, {2048 * MiB, 1024 * MiB},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpansionBudget(c.input), c.budget) << c.input;
}

TEST(DotXBudget, InputsThatExpandBeyondTheBudgetAreRefused) {
  // ~100 KB of text whose mesh, placed 3 000 times, would convert to some 700 MB.
  const std::string bomb = referencingFile(1000, 3000);
  ASSERT_LT(bomb.size(), 200u * 1024);
  struct Case {
    const char* label;
    std::string file;
    const char* error;  // empty: read
  } cases[] = {
      {"a mesh placed a few times", referencingFile(1000, 20), ""},
      {"a mesh placed 3000 times", bomb, "the most one input may expand to"},
      {"a compressed file announcing 2 GiB", announcing(2047u << 20, 4096),
       "would inflate to 2146435072 bytes, more than the 16777216"},
      {"a compressed file announcing the budget",
       announcing(static_cast<uint32_t>(ExpansionBudget(300000)), 300000 - 20),
       "a compressed block is damaged"},
  };
  for (const Case& c : cases) {
    const auto scene = readXScene(c.file);
    const bool read = scene.has_value();
    const std::string error = read ? "" : scene.error().text;
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(read) << c.label << ": " << error;
    } else {
      EXPECT_FALSE(read) << c.label;
      EXPECT_NE(error.find(c.error), std::string::npos) << c.label << ": " << error;
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
  }
}

// Nesting decides the depth of every walk over the frames: a chain of a few hundred frames is
// read, a deeper one refused in one line, a very deep one as fast.
TEST(DotXBudget, FramesNestedBeyondTheBoundAreRefused) {
  auto chain = [](int depth) {
    std::string text = "xof 0303txt 0032\n";
    for (int k = 0; k < depth; ++k) text += "Frame F" + std::to_string(k) + " {\n";
    for (int k = 0; k < depth; ++k) text += "}\n";
    return text;
  };
  struct Case {
    int depth;
    bool read;
  } cases[] = {{200, true}, {255, true}, {256, false}, {100000, false}};
  for (const Case& c : cases) {
    const auto scene = readXScene(chain(c.depth));
    ASSERT_EQ(scene.has_value(), c.read) << c.depth;
    if (!c.read) {
      EXPECT_EQ(scene.error().text, "objects nested deeper than 256 levels");
    } else {
      int depth = 0;
      for (const XFrameNode* f = &scene->top; !f->children.empty(); f = &f->children[0]) ++depth;
      EXPECT_EQ(depth, c.depth);
    }
  }
}
