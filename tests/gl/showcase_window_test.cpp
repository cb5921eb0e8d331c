// physdemo --showcase end to end, driven like a user: screenshots of the normal view, of the
// occlusion view (key H) and of the render modes (key B), the skinned model moving between two
// frame counts, and the reaching arm's ball dragged with the mouse. Each run has its own X server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "physdemo_process.h"
#include "process_util.h"
#include "x11_window.h"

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

// The showcase in a window of its own X server (--no-ui --verbose and the arguments), with
// the keys (xdotool names) pressed in turn once it runs, each given a few frames; once the
// program shows the sign that it handled them, it runs that many more frames and is closed.
// Its exit status (-1 when something did not come in time) and output.
ProcessResult runWithKeys(const std::vector<std::string>& keys, const std::function<bool()>& sign,
                          int framesAfter, std::vector<std::string> args, DemoProcess*& running) {
  ProcessResult result{-1, ""};
  PrivateDisplay display;
  if (!display.Ready()) return {-1, "no X server: " + display.Log()};
  args.insert(args.begin(), {"--no-ui", "--verbose"});
  DemoProcess demo(args, FreshTempPath("showcase_keys.log"));
  running = &demo;
  std::string title;
  unsigned long window = 0;
  const bool ran = WaitFor([&] { return (window = x11::FindWindow("Load: ", title)) != 0; }, 60) &&
                   WaitFrames(window, 3) &&
                   Xdotool("mousemove --window " + std::to_string(window) + " 400 300") == 0 &&
                   WaitFrames(window, 3);
  bool handled = ran;
  for (const std::string& key : keys)
    handled = handled && Xdotool("key " + key) == 0 && WaitFrames(window, 3);
  handled = handled && WaitFor(sign, 20) && WaitFrames(window, framesAfter);
  if (window) x11::SendDeleteWindow(window);
  result.status = demo.Wait(std::chrono::seconds(30));
  result.output = demo.Log();
  if (!handled) {
    result.status = -1;
    result.output += "\n(the keys were not seen handled in time)";
  }
  running = nullptr;
  return result;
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
  DemoProcess* demo = nullptr;
  const ProcessResult run = runWithKeys(
      {"h"}, [&] { return demo && demo->Count("totalObjects = ") > 0; }, 60,
      {"--showcase", "--screenshot", path}, demo);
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
  size_t skin[3], bones[3];
  for (int m = 0; m < 3; ++m) {  // one press: mode 0, two: 1, three: 2
    const std::string path = FreshTempPath("showcase_mode.png");
    DemoProcess* demo = nullptr;
    const ProcessResult run = runWithKeys(
        std::vector<std::string>(m + 1, "b"),
        [&] { return demo && demo->Count("GameLogic: render mode") == m + 1; }, 150,
        {"--showcase", "--screenshot", path}, demo);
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
  PrivateDisplay display;
  ASSERT_TRUE(display.Ready()) << display.Log();
  DemoProcess demo({"--no-ui", "--verbose", "--showcase", "--dump", dump},
                   FreshTempPath("showcase_drag.log"));
  std::string title;
  unsigned long window = 0;
  ASSERT_TRUE(WaitFor([&] { return (window = x11::FindWindow("Load: ", title)) != 0; }, 60))
      << demo.Log();
  const auto moveTo = [&](int x, int y) {
    Xdotool("mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " +
            std::to_string(y));
  };
  // The ball settles at the arm's reach, then the pointer rests on it in drag mode.
  ASSERT_TRUE(WaitFrames(window, 48));
  moveTo(339, 332);
  Xdotool("key space");
  ASSERT_TRUE(WaitFor([&] { return demo.Count("GameLogic: drag mode") == 1; }, 20)) << demo.Log();
  ASSERT_TRUE(WaitFrames(window, 3));
  Xdotool("mousedown 1");
  ASSERT_TRUE(WaitFor([&] { return demo.Count("GameLogic: grabbed ") == 1; }, 20)) << demo.Log();
  for (int x = 360; x <= 510; x += 30) {
    moveTo(x, 300);
    ASSERT_TRUE(WaitFrames(window, 6));
  }
  ASSERT_TRUE(WaitFrames(window, 48));
  Xdotool("mouseup 1");
  // Dropped, it stays there for a second of frames.
  ASSERT_TRUE(WaitFrames(window, 60));
  x11::SendDeleteWindow(window);
  ASSERT_EQ(demo.Wait(std::chrono::seconds(30)), 0) << demo.Log();
  const ProcessResult run{0, demo.Log()};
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
