// The window's fixed physics rate: when drawing is slow, the frames that follow a picture
// catch the simulation up in steps of the same size, so the run is the fixed-step run of as
// many steps, to the bit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "physdemo_process.h"

namespace {

using namespace physdemo_test;

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Drawing made artificially slow for the processes this test starts.
class SlowDrawing {
 public:
  explicit SlowDrawing(const char* milliseconds) {
    setenv("PHYSDEMO_TEST_DRAW_DELAY_MS", milliseconds, 1);
  }
  ~SlowDrawing() { unsetenv("PHYSDEMO_TEST_DRAW_DELAY_MS"); }
};

}  // namespace

TEST(FixedRateWindow, SlowPicturesCatchUpInFixedStepsLikeTheFixedStepRun) {
  PrivateDisplay display;
  ASSERT_TRUE(display.Ready()) << "Xvfb did not start or took no client\n" << display.Log();
  const long drawnFrames = 20;
  const std::string windowDump = FreshTempPath("fixed_rate_window.jsonl");
  long physicsFrames = 0;
  {
    SlowDrawing slow("50");
    DemoProcess demo({"--boxes", "100", "--solver", "stable", "--frames",
                      std::to_string(drawnFrames), "--verbose", "--dump", windowDump},
                     FreshTempPath("fixed_rate_window.log"));
    ASSERT_EQ(demo.Wait(std::chrono::seconds(120)), 0) << demo.Log();
    std::smatch match;
    const std::string log = demo.Log();
    ASSERT_TRUE(std::regex_search(log, match, std::regex(R"(frames main (\d+) physics (\d+))")))
        << log;
    physicsFrames = std::stol(match[2]);
  }
  // A 50 ms picture is three 60 Hz steps: each drawn frame is followed by catching up.
  EXPECT_GT(physicsFrames, 2 * drawnFrames);
  EXPECT_LE(physicsFrames, 4 * drawnFrames);

  const std::string fixedDump = FreshTempPath("fixed_rate_fixed.jsonl");
  DemoProcess fixed({"--headless", "--fixed-step", "--boxes", "100", "--solver", "stable",
                     "--frames", std::to_string(physicsFrames), "--dump", fixedDump},
                    FreshTempPath("fixed_rate_fixed.log"));
  ASSERT_EQ(fixed.Wait(std::chrono::seconds(60)), 0) << fixed.Log();
  const std::string expected = readAll(fixedDump);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(readAll(windowDump), expected);
}
