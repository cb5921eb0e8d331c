// physdemo --screenshot: the last frame's back buffer as an 800 x 600 PNG showing the grid.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>

#include "meshview_fixture.h"
#include "physdemo_process.h"
#include "process_util.h"

namespace {
using physdemo_test::Image;

// Counts pixels whose three channels all lie within 3 of the given colour, so 191 accepts 188 to
// 194. Testing i + 2 against the size keeps an empty image or an incomplete last triple from being
// read past its end.
size_t countNear(const Image& image, int r, int g, int b) {
  size_t n = 0;
  for (size_t i = 0; i + 2 < image.rgb.size(); i += 3)
    if (std::abs(image.rgb[i] - r) <= 3 && std::abs(image.rgb[i + 1] - g) <= 3 &&
        std::abs(image.rgb[i + 2] - b) <= 3)
      ++n;
  return n;
}

// Only builds the command line; nothing starts until RunProcess gets it. Tests that must run
// without a display do not use this helper.
std::string physdemo(const std::string& args) {
  return physdemo_test::InOwnServer(physdemo_test::PhysdemoCommand("--no-ui " + args));
}
}  // namespace

TEST(Screenshot, LastFrameOfALimitedRunIsWrittenAsPng) {
  const std::string path = physdemo_test::FreshTempPath("physdemo_shot_limited.png");
  const ProcessResult run = RunProcess(physdemo("--fixed-step --frames 60 --screenshot " + path));
  ASSERT_EQ(run.status, 0) << run.output;
  const Image image = physdemo_test::LoadImage(path);
  ASSERT_EQ(image.width, 800) << run.output;
  ASSERT_EQ(image.height, 600);
  EXPECT_GT(countNear(image, 191, 191, 0), 500u) << "the floor grid";
  // A clear value of 0.5 is 127.5 in eight bits, so the tolerance takes both 127 and 128. The
  // bound of 10000 is about 2 percent of the 480000 pixels and leaves room for whatever the scene
  // covers.
  EXPECT_GT(countNear(image, 128, 128, 128), 10000u) << "the cleared background";
  EXPECT_EQ(run.output.find("WARNING: screenshot"), std::string::npos) << run.output;
}

struct FailedShotCase {
  const char* label;
  bool viewer;       // meshview instead of physdemo
  const char* path;  // "@" stands for a fresh folder of the test's own
  const char* reason;
};
// Named by its label in test listings, not by its bytes.
void PrintTo(const FailedShotCase& c, std::ostream* os) { *os << c.label; }

class FailedScreenshot : public testing::TestWithParam<FailedShotCase> {};

// The run ends as asked, but a picture that could not be saved is a failed run: one plain
// line, status 1, and no piece of a PNG left behind.
TEST_P(FailedScreenshot, IsOneLineAndStatusOne) {
  const FailedShotCase& c = GetParam();
  const std::filesystem::path dir = meshview_test::ScratchDir(std::string("shot_") + c.label);
  std::string path = c.path;
  if (path[0] == '@') path = dir.string() + path.substr(1);
  const std::string args = "--fixed-step --frames 3 --screenshot " + path;
  const std::string command =
      c.viewer ? physdemo_test::InOwnServer(std::string(MESHVIEW_PATH) + " --no-ui --frames 3 " +
                                            "--screenshot " + path + " " +
                                            meshview_test::ConvertArm(dir))
               : physdemo(args);
  const ProcessResult run = RunProcess(command);
  EXPECT_EQ(run.status, 1) << run.output;
  const std::string program = c.viewer ? "meshview" : "physdemo";
  EXPECT_NE(run.output.find(program + ": cannot write " + path + ": " + c.reason + "\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("WARNING"), std::string::npos) << run.output;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    EXPECT_NE(entry.path().extension(), ".png") << entry.path();
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, FailedScreenshot,
    testing::Values(
        FailedShotCase{"demo_missing_folder", false, "@/no/x.png", "No such file or directory"},
        FailedShotCase{"demo_full_device", false, "/dev/full", "No space left on device"},
        FailedShotCase{"demo_directory", false, "@", "Is a directory"},
        FailedShotCase{"viewer_missing_folder", true, "@/no/x.png", "No such file or directory"},
        FailedShotCase{"viewer_full_device", true, "/dev/full", "No space left on device"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Screenshot, HeadlessRunSaysThatNoFrameWasCaptured) {
  const std::string path = physdemo_test::FreshTempPath("physdemo_shot_headless.png");
  const ProcessResult run = RunProcess("env -u DISPLAY " + std::string(PHYSDEMO_PATH) +
                                       " --headless --fixed-step --frames 3 --screenshot " + path);
  EXPECT_EQ(run.status, 0) << run.output;
  // This proves something only if no file was there before the run, hence the fresh path.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_NE(run.output.find("WARNING: screenshot: no frame was captured for " + path),
            std::string::npos)
      << run.output;
}

// From the root directory a shader path relative to the working directory would find nothing, and
// the failed build would print "log = " lines. The output is searched for these because the exit
// status stays 0 when a shader fails to build.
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

// A software rasterizer (Xvfb's) fills four samples a pixel at four times the cost: a run that
// starts with a scene of many bodies opens its window without samples, and draws into it as
// into any other; smaller scenes keep theirs.
TEST(Screenshot, LargeScenesOpenAWindowWithoutSamples) {
  const std::string kNoSamples = "System: software renderer, no multisampling";
  for (const int boxes : {300, 301}) {
    const std::string path = physdemo_test::FreshTempPath("physdemo_shot_boxes.png");
    const ProcessResult run = RunProcess(physdemo("--fixed-step --frames 2 --verbose --boxes " +
                                                  std::to_string(boxes) + " --screenshot " + path));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find(kNoSamples) != std::string::npos, boxes > 300) << boxes;
    const Image image = physdemo_test::LoadImage(path);
    ASSERT_EQ(image.width, 800) << run.output;
    EXPECT_GT(countNear(image, 128, 128, 128), 10000u) << boxes << ": the cleared background";
  }
}

// A converted model in a scene is drawn, and its skeleton plays: a static arm standing on the
// slab changes the picture of the empty scene, and bends between two moments of its loop.
TEST(Screenshot, ASceneModelIsDrawnAndPlaysItsAnimation) {
  const std::filesystem::path models =
      std::filesystem::path(PHYSDEMO_PATH).parent_path() / "scenes" / "models";
  const std::filesystem::path dir = meshview_test::ScratchDir("shot_model");
  const auto write = [&](const std::string& name, const std::string& objects) {
    const std::string path = (dir / name).string();
    std::ofstream(path) << R"({"camera": {"focus": [0, 1.5, 0], "yaw": 0, "distance": 6},)"
                        << R"( "objects": [)" << objects << "]}";
    return path;
  };
  const std::string arm =
      write("arm.json", R"({"name": "arm", "model": ")" + (models / "arm.mesh").string() +
                            R"(", "position": [0, 0, 0], "static": true})");
  const std::string empty = write("empty.json", "");
  const auto shot = [&](const std::string& scene, int frames) {
    const std::string path = physdemo_test::FreshTempPath("physdemo_shot_model.png");
    const ProcessResult run =
        RunProcess(physdemo("--fixed-step --frames " + std::to_string(frames) + " --scene " +
                            scene + " --screenshot " + path));
    EXPECT_EQ(run.status, 0) << run.output;
    return physdemo_test::LoadImage(path);
  };
  const auto differing = [](const Image& a, const Image& b) {
    size_t n = 0;
    for (size_t i = 0; i + 2 < a.rgb.size() && i + 2 < b.rgb.size(); i += 3)
      n += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
    return n;
  };
  const Image none = shot(empty, 30), rest = shot(arm, 30), bent = shot(arm, 60);
  ASSERT_EQ(rest.width, 800);
  ASSERT_EQ(bent.width, 800);
  EXPECT_GT(differing(none, rest), 5000u) << "the arm is drawn";
  EXPECT_GT(differing(rest, bent), 500u) << "the arm bends in its loop";
}
