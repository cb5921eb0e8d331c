// physdemo --screenshot: the last frame's back buffer as an 800 x 600 PNG showing the grid.
#include <gtest/gtest.h>

#include <filesystem>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include "process_util.h"

namespace {
struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
};

Image load(const std::string& path) {
  Image image;
  int channels = 0;
  unsigned char* data = stbi_load(path.c_str(), &image.width, &image.height, &channels, 3);
  if (data) {
    image.rgb.assign(data, data + static_cast<size_t>(image.width) * image.height * 3);
    stbi_image_free(data);
  }
  return image;
}

size_t countNear(const Image& image, int r, int g, int b) {
  size_t n = 0;
  for (size_t i = 0; i + 2 < image.rgb.size(); i += 3)
    if (std::abs(image.rgb[i] - r) <= 3 && std::abs(image.rgb[i + 1] - g) <= 3 &&
        std::abs(image.rgb[i + 2] - b) <= 3)
      ++n;
  return n;
}

// Each run gets an X server of its own: another test that looks for physdemo's window by its
// title must not find (and close) this one.
std::string physdemo(const std::string& args) {
  return "xvfb-run -a -s '-screen 0 1024x768x24' " + std::string(PHYSDEMO_PATH) + " " + args;
}

std::string shotPath(const char* name) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove(path);
  return path.string();
}
}  // namespace

TEST(Screenshot, LastFrameOfALimitedRunIsWrittenAsPng) {
  const std::string path = shotPath("physdemo_shot_limited.png");
  const ProcessResult run = RunProcess(physdemo("--fixed-step --frames 60 --screenshot " + path));
  ASSERT_EQ(run.status, 0) << run.output;
  const Image image = load(path);
  ASSERT_EQ(image.width, 800) << run.output;
  ASSERT_EQ(image.height, 600);
  EXPECT_GT(countNear(image, 191, 191, 0), 500u) << "the floor grid";
  EXPECT_GT(countNear(image, 128, 128, 128), 10000u) << "the cleared background";
  EXPECT_EQ(run.output.find("WARNING: screenshot"), std::string::npos) << run.output;
}

TEST(Screenshot, UnwritablePathIsReportedAndTheRunStillEnds) {
  const ProcessResult run =
      RunProcess(physdemo("--fixed-step --frames 3 --screenshot /nonexistent/x.png"));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("WARNING: screenshot: unable to write /nonexistent/x.png"),
            std::string::npos)
      << run.output;
}

TEST(Screenshot, HeadlessRunSaysThatNoFrameWasCaptured) {
  const std::string path = shotPath("physdemo_shot_headless.png");
  const ProcessResult run = RunProcess("env -u DISPLAY " + std::string(PHYSDEMO_PATH) +
                                       " --headless --fixed-step --frames 3 --screenshot " + path);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_NE(run.output.find("WARNING: screenshot: no frame was captured for " + path),
            std::string::npos)
      << run.output;
}

TEST(Screenshot, ShadersAreFoundFromAnyWorkingDirectory) {
  const ProcessResult run = RunProcess("cd / && " + physdemo("--fixed-step --frames 2"));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("log = "), std::string::npos) << run.output;
}

TEST(Headless, RunsWithoutDisplayAndWithoutAnyGlCall) {
  // Without a context every GL 2.0 entry point is null: a single call would crash the run.
  const ProcessResult run = RunProcess("env -u DISPLAY " + std::string(PHYSDEMO_PATH) +
                                       " --headless --fixed-step --frames 30");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("log = "), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("err = "), std::string::npos) << run.output;
}
