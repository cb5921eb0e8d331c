#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>

#include "engine_report.h"
#include "math3d.h"
#include "test_support.h"

namespace {
// Runs frames of `work` seconds each (the clock advances by the work, and by the sleep).
void runFrames(System& system, ManualClock& clock, double work, int frames) {
  for (int i = 0; i < frames; ++i) {
    system.BeginFrame();
    clock.now += work;
    // Cleared so that a frame without a Sleep call reads as zero, not as the previous frame's
    // sleep.
    clock.lastSleep = 0;
    system.EndFrame();
  }
}
}  // namespace

TEST(Pacing, ShortFramesSleepToTheSixtiethAndLongOnesDoNot) {
  struct Case {
    double work, expectedSleep, expectedFrameTime, expectedLoad;
  } cases[] = {
      {0.005, 1.0 / 60 - 0.005, 1.0 / 60, 0.3},
      {0.025, 0.0, 0.025, 1.5},
  };
  for (const Case& c : cases) {
    System system;
    ManualClock clock;
    system.SetClock(&clock);
    system.Init();
    // The load moves a tenth of the way to the new value each frame, so it needs many frames to
    // settle: 0.9^200 leaves about 1e-9 of the starting gap. Work of 5 ms then reads 0.005 * 60 =
    // 0.3.
    runFrames(system, clock, c.work, 200);
    EXPECT_NEAR(clock.lastSleep, c.expectedSleep, 1e-9) << c.work;
    EXPECT_NEAR(system.frameTime, c.expectedFrameTime, 1e-6) << c.work;
    EXPECT_NEAR(system.load / System::kFramePeriod, c.expectedLoad, 1e-3) << c.work;
  }
}

TEST(Pacing, TitleShowsLoadWithSixDecimalsStartingNearZero) {
  System system;
  ManualClock clock;
  system.SetClock(&clock);
  EXPECT_EQ(system.TitleText(), "Load: 0.000000");
  runFrames(system, clock, 0.004, 1);
  // load = 0.1 * 4 ms, a 0.024 share of the 60 Hz budget.
  EXPECT_EQ(system.TitleText(), "Load: 0.024000");
  runFrames(system, clock, 0.004, 100);
  EXPECT_TRUE(std::regex_match(system.TitleText(), std::regex(R"(Load: \d+\.\d{6})")));
}

TEST(Pacing, FixedStepNeitherSleepsNorChangesTheStep) {
  System system;
  ManualClock clock;
  system.SetClock(&clock);
  system.SetFixedStep(true);
  runFrames(system, clock, 0.030, 10);
  EXPECT_EQ(clock.slept, 0.0);
  // Exact equality, since 30 ms of work must not leak into the step.
  EXPECT_EQ(system.frameTime, System::kFramePeriod);
}

TEST(SystemLog, LinesWarningsAndErrorsWithTheirWait) {
  System system;
  std::ostringstream out;
  std::istringstream in("xy");
  system.SetOutput(&out);
  system.SetInput(&in);
  system.Log("plain");
  system.Warning("careful");
  system.Error(RuleMessage("/home/me/engine/source/event_manager.cpp", 77, "bad"));
  EXPECT_EQ(out.str(), "plain\nWARNING: careful\nERROR: event_manager.cpp:77 bad\n\n");
  EXPECT_EQ(in.get(), 'y');  // Error consumed exactly one character
  // The get above took the last character, so this wait meets end of input and must return.
  system.Error("at end of input");
  system.Error("still returns");
  EXPECT_EQ(DebugLine("obj.name", "obj1"), "obj.name = obj1\n");
  EXPECT_EQ(SourceFileName("source/graphics/texture.cpp"), "graphics/texture.cpp");
}

namespace {
template <class T>
std::string streamedLine(const char* label, const T& value) {
  std::ostringstream os;
  os << label << " = " << value << '\n';
  return os.str();
}
}  // namespace

// Debug lines of numbers, vectors and quaternions are composed without a stream: their text
// must be the stream's to the last character, signs of zero and of non-numbers, rounding at the
// last shown digit and huge values included.
TEST(DebugLines, ComposeTheTextAStreamGives) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double values[] = {0.0,      -0.0,     1.0,         -1.0,    0.5,       0.03125,
                           -0.03125, 0.00005,  0.000049999, 1.00005, -2.99995,  1e-5,
                           1e-7,     123456.5, 1234567.0,   1e300,   -1e38,     3.4e38,
                           inf,      -inf,     nan,         -nan,    0.1 + 0.2, 1.0 / 3};
  for (double d : values) {
    const auto f = static_cast<float>(d);
    EXPECT_EQ(DebugLine("d", d), streamedLine("d", d)) << d;
    EXPECT_EQ(DebugLine("f", f), streamedLine("f", f)) << f;
    const Vector v(f, -f, f * 0.5f, static_cast<float>(d * 1e-3));
    EXPECT_EQ(DebugLine("v", v), streamedLine("v", v)) << d;
    const Quaternion q(f, v);
    EXPECT_EQ(DebugLine("q", q), streamedLine("q", q)) << d;
  }
  for (long long n : {0LL, -1LL, 42LL, -9223372036854775807LL - 1})
    EXPECT_EQ(DebugLine("n", n), streamedLine("n", n));
  EXPECT_EQ(DebugLine("u", size_t{18446744073709551615u}),
            streamedLine("u", size_t{18446744073709551615u}));
  EXPECT_EQ(DebugLine("i", -7), streamedLine("i", -7));
  EXPECT_EQ(DebugLine("s", std::string("text")), streamedLine("s", std::string("text")));
  EXPECT_EQ(DebugLine("m", Matrix()), streamedLine("m", Matrix()));  // still streamed
}

TEST(SystemReadFile, DropsCarriageReturnsBeforeLineFeedsAndMissingIsEmpty) {
  const std::string path = testing::TempDir() + "/readfile.txt";
  {
    std::ofstream f(path, std::ios::binary);
    f << "a\r\nb\rc\r\n";
  }
  System system;
  // The carriage return between b and c has no line feed after it, so it stays.
  EXPECT_EQ(system.ReadFile(path), "a\nb\rc\n");
  EXPECT_EQ(system.ReadFile(path + ".missing"), "");
  std::remove(path.c_str());
}

// What cannot be read as a file reads as the empty string, like a missing one; a file larger
// than one read piece arrives whole.
TEST(SystemReadFile, DirectoriesAndUnreadablePathsAreEmptyLargeFilesWhole) {
  const std::string dir = testing::TempDir() + "/readfile_dir";
  std::filesystem::create_directories(dir);
  const std::string big = testing::TempDir() + "/readfile_big.txt";
  const std::string content(3 * 1024 * 1024 + 17, 'x');
  {
    std::ofstream f(big, std::ios::binary);
    f << content;
  }
  System system;
  // A device that never ends reads as nothing too, at once.
  for (const std::string& path :
       {dir, dir + "/", std::string("/proc/self"), std::string(""), std::string("/dev/zero")}) {
    EXPECT_EQ(system.ReadFile(path), "") << path;
  }
  EXPECT_EQ(system.ReadFile(big), content);
  std::filesystem::remove(dir);
  std::filesystem::remove(big);
}
