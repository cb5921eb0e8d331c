// physdemo --showcase end to end, driven like a user: screenshots of the normal view, of the
// occlusion view (key H) and of the render modes (key B), the skinned model moving between two
// frame counts, and the reaching arm's ball dragged with the mouse. Each run has its own X server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "physdemo_process.h"
#include "process_util.h"

namespace {

using namespace physdemo_test;

using Test = std::function<bool(const unsigned char*)>;

// Pixels of the region (image rows from the top) that pass the test.
size_t count(const Image& image, const Test& test, int x0 = 0, int y0 = 0, int x1 = -1,
             int y1 = -1) {
  if (x1 < 0) x1 = image.width;
  if (y1 < 0) y1 = image.height;
  size_t n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += test(image.at(x, y));
  return n;
}

bool near(const unsigned char* p, int r, int g, int b, int tolerance = 3) {
  return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance &&
         std::abs(p[2] - b) <= tolerance;
}
// Signal colours, lit: from dark on the unlit side to pale in the highlight.
bool reddish(const unsigned char* p) { return p[0] > p[1] + 30 && p[0] > p[2] + 30; }
bool greenish(const unsigned char* p) { return p[1] > p[0] + 40 && p[1] > p[2] + 40; }
bool bluish(const unsigned char* p) { return p[2] > p[0] + 40 && p[2] > p[1] + 40; }
// The bender's orange skin.
bool orange(const unsigned char* p) { return p[0] > 120 && p[0] > p[2] + 60 && p[1] < p[0]; }

// Paced at 60 Hz, with the keys (xdotool names, blank-separated) pressed in the window half
// a second after it opened.
ProcessResult runWithKeys(const std::string& keys, const std::string& args) {
  const std::string script = PhysdemoCommand("--no-ui " + args) +
                             " & p=$!; w=$(timeout 20 xdotool search --sync --name \"^Load\" "
                             "| head -1); sleep 0.5; xdotool mousemove --window $w 400 300 "
                             "key --delay 100 " +
                             keys + "; wait $p";
  return RunProcess(InOwnServer("sh -c '" + script + "'"));
}

}  // namespace

TEST(ShowcaseView, NormalViewShowsGridCurveAndModels) {
  const std::string path = FreshTempPath("showcase_normal.png");
  const ProcessResult run = RunProcess(InOwnServer(
      PhysdemoCommand("--no-ui --showcase --fixed-step --frames 60 --screenshot " + path)));
  ASSERT_EQ(run.status, 0) << run.output;
  const Image image = LoadImage(path);
  ASSERT_EQ(image.width, 800) << run.output;
  EXPECT_GT(count(image, [](auto p) { return near(p, 191, 191, 0); }), 2000u) << "floor grid";
  EXPECT_GT(count(image, [](auto p) { return near(p, 255, 51, 255, 12); }), 100u)
      << "the walker's curve";
  // The orange bender stands in the left quarter of the view.
  EXPECT_GT(count(image, orange, 0, 150, 220, 400), 500u);
  EXPECT_EQ(run.output.find("totalObjects"), std::string::npos) << "no occlusion frame ran";
}

TEST(ShowcaseView, SkinnedModelMovesBetweenFrames) {
  const std::string early = FreshTempPath("showcase_30.png");
  const std::string late = FreshTempPath("showcase_90.png");
  for (const auto& [frames, path] : {std::pair{30, early}, std::pair{90, late}}) {
    const ProcessResult run =
        RunProcess(InOwnServer(PhysdemoCommand("--no-ui --showcase --fixed-step --frames " +
                                               std::to_string(frames) + " --screenshot " + path)));
    ASSERT_EQ(run.status, 0) << run.output;
  }
  const Image a = LoadImage(early), b = LoadImage(late);
  ASSERT_EQ(a.width, 800);
  ASSERT_EQ(b.width, 800);
  // Pixels around the bender that changed: its silhouette sweeps across them. The region
  // stops above the walker's curve.
  size_t changed = 0;
  for (int y = 150; y < 360; ++y) {
    for (int x = 0; x < 220; ++x) {
      const unsigned char* p = a.at(x, y);
      const unsigned char* q = b.at(x, y);
      changed += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 60;
    }
  }
  EXPECT_GT(changed, 300u);
}

TEST(ShowcaseView, KeyHSwitchesToTheOcclusionView) {
  const std::string path = FreshTempPath("showcase_occlusion.png");
  const ProcessResult run = runWithKeys("h", "--showcase --frames 240 --screenshot " + path);
  ASSERT_EQ(run.status, 0) << run.output;
  const Image image = LoadImage(path);
  ASSERT_EQ(image.width, 800) << run.output;

  // The counters: three walls, the three boxes behind them and the one behind the camera
  // culled.
  const size_t last = run.output.rfind("totalObjects = ");
  ASSERT_NE(last, std::string::npos) << run.output;
  const std::string expected =
      "totalObjects = 15\nnumOccluders = 3\npassHOMCount = 5\npassDEBCount = 4\n";
  EXPECT_EQ(run.output.substr(last, expected.size()), expected);

  EXPECT_GT(count(image, reddish, 0, 0, 800, 450), 300u) << "red occluder outlines";
  EXPECT_GT(count(image, greenish, 0, 0, 800, 450), 500u) << "green survivors and boxes";
  EXPECT_GT(count(image, bluish, 0, 0, 800, 450), 100u) << "the ball in front of a wall";
  // The maps in the lower left corner: black where nothing occludes, white under the walls.
  const int top = 600 - 60;
  EXPECT_GT(count(
                image, [](auto p) { return near(p, 0, 0, 0); }, 0, top, 80, 600),
            3000u);
  EXPECT_GT(count(
                image, [](auto p) { return near(p, 255, 255, 255); }, 0, top, 80, 600),
            10u);
  // The grey of the view around them, and no orange bender (it has no occlusion box).
  EXPECT_GT(count(image, [](auto p) { return near(p, 128, 128, 128); }), 200000u);
  EXPECT_LT(count(image, orange, 0, 150, 220, 400), 20u);
}

// B cycles the render mode of skinned models: 2 (skin) -> 0 (skeleton only) -> 1 (both, the
// skin see-through).
TEST(ShowcaseView, KeyBCyclesTheSkinnedRenderModes) {
  const char* presses[3] = {"b", "b b", "b b b"};  // modes 0, 1, 2
  size_t skin[3], bones[3];
  for (int m = 0; m < 3; ++m) {
    const std::string path = FreshTempPath("showcase_mode.png");
    const ProcessResult run =
        runWithKeys(presses[m], "--showcase --frames 200 --screenshot " + path);
    ASSERT_EQ(run.status, 0) << run.output;
    const Image image = LoadImage(path);
    ASSERT_EQ(image.width, 800) << run.output;
    skin[m] = count(image, orange, 0, 150, 220, 400);
    // Bone lines are green, tinted where the see-through skin lies over them.
    bones[m] = count(image, greenish, 0, 150, 220, 400);
  }
  EXPECT_GT(bones[0], 50u) << "mode 0 draws the skeleton";
  EXPECT_GT(bones[1], 50u) << "mode 1 draws the skeleton";
  EXPECT_LT(bones[2], 10u) << "mode 2 draws no skeleton";
  EXPECT_GT(skin[2], 1000u) << "mode 2 draws the opaque skin";
  EXPECT_GT(skin[1], skin[0] + 60) << "mode 1 adds the see-through skin to what mode 0 draws";
  EXPECT_LT(skin[1], skin[2] / 2) << "mode 1's skin is see-through";
}

// Space, then a left-button drag from the ball to the right: the ball is carried along and,
// dropped, stays there (the arm reaches after it).
TEST(ShowcaseView, BallCanBeDraggedWithTheMouse) {
  const std::string dump = FreshTempPath("showcase_drag.json");
  const std::string script =
      PhysdemoCommand("--no-ui --showcase --frames 400 --dump " + dump) +
      " & p=$!; w=$(timeout 20 xdotool search --sync --name \"^Load\" | head -1); sleep 0.8; "
      "xdotool mousemove --window $w 339 332 key space; sleep 0.2; xdotool mousedown 1; "
      "for x in 360 390 420 450 480 510; do sleep 0.1; xdotool mousemove --window $w $x 300; "
      "done; sleep 0.8; xdotool mouseup 1; wait $p";
  const ProcessResult run = RunProcess(InOwnServer("sh -c '" + script + "'"));
  ASSERT_EQ(run.status, 0) << run.output;
  std::ifstream in(dump);
  std::string line, ball;
  while (std::getline(in, line)) {
    if (line.find("\"name\":\"ikTarget\"") != std::string::npos) ball = line;
  }
  ASSERT_FALSE(ball.empty()) << run.output;
  const size_t at = ball.find("\"position\":[") + 12;
  const float x = std::stof(ball.substr(at));
  EXPECT_GT(x, 1.5f) << ball;  // it started at x = -0.5
}
