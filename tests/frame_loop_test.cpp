/*
 * Checks a program from outside, by its exit status and printed text, and its option parser from
 * inside, by direct calls. The process tests run the command at PHYSDEMO_PATH through RunProcess
 * and compare whole lines or search the output, so rewording a message in the program can fail
 * them. The parser tests pass argument lists to ParseProgramOptions and read either the parsed
 * fields or an error with a text and a place. No state is shared between the tests.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "process_util.h"
#include "program_options.h"

namespace {
// Dropping blank lines lets the caller count back from the end of the output by printed lines
// alone.
std::vector<std::string> nonEmpty(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(out),
               [](const std::string& l) { return !l.empty(); });
  return out;
}
}  // namespace

TEST(FrameLoop, HeadlessRunEndsAfterTheSameFrameOnAllThreadsAndShutsDownInOrder) {
  const ProcessResult run =
      RunProcess(std::string(PHYSDEMO_PATH) + " --headless --frames 120 --verbose");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<std::string> lines = run.Lines();
  // Guards the fixed indices below, which use the unfiltered lines because the blank second line
  // is itself expected.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "_SECURE_SCL = 0");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "_HAS_ITERATOR_DEBUGGING = 0");

  // The last ten non-empty lines are one frame summary followed by nine shutdown lines.
  const std::vector<std::string> text = nonEmpty(lines);
  const std::vector<std::string> tail(text.end() - 10, text.end());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test:
  // whatever follows "Load: " is left open.
  EXPECT_EQ(tail[0].rfind("frames main 120 physics 120 collision 120, last title Load: ", 0), 0u)
      << tail[0];
  // Comparing whole vectors fixes the shutdown order as well as the names.
  EXPECT_EQ(std::vector<std::string>(tail.begin() + 1, tail.end()),
            (std::vector<std::string>{
                "shutdown GameLogic", "shutdown Graphics", "shutdown InputManager",
                "shutdown CollisionManager", "shutdown Physics", "shutdown AnimationManager",
                "shutdown InterfaceManager", "shutdown System", "shutdown EventManager"}))
      << run.output;
}

TEST(ProgramOptions, ParsesEveryOptionAndRejectsMalformedOnes) {
  const auto o =
      ParseProgramOptions({"--frames", "12", "--headless", "--fixed-step", "--dump", "d.json",
                           "--boxes", "100", "--screenshot", "s.png", "--solver", "stable"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->solver, "stable");
  EXPECT_EQ(ParseProgramOptions({"--solver", "default"})->solver, "default");
  EXPECT_EQ(ParseProgramOptions({})->solver, "");
  EXPECT_EQ(o->frames, 12);
  EXPECT_TRUE(o->headless && o->fixedStep);
  EXPECT_EQ(o->dumpFile, "d.json");
  EXPECT_EQ(o->boxes, 100);
  EXPECT_EQ(o->screenshotFile, "s.png");
  // Covers a missing value, a non-number, a negative count, an unknown option and an unknown
  // solver name. The error's place is the option, not its value: for "--frames x" it is
  // "--frames".
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--frames"},
                                              {"--frames", "x"},
                                              {"--frames", "-3"},
                                              {"--bogus"},
                                              {"--solver"},
                                              {"--solver", "fast"}}) {
    const auto refused = ParseProgramOptions(bad);
    ASSERT_FALSE(refused) << bad[0];
    EXPECT_FALSE(refused.error().text.empty());
    EXPECT_EQ(refused.error().place, bad[0]) << refused.error().text;
  }
  // Each option is well formed here and only the pair is refused, so the place is empty.
  const auto clash = ParseProgramOptions({"--showcase", "--boxes", "10"});
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().text, "--boxes, --showcase and --scene each choose the scene: give one");
  EXPECT_EQ(clash.error().place, "");
  const ProcessResult help = RunProcess(std::string(PHYSDEMO_PATH) + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("--headless"), std::string::npos);
  // A refused command line ends with status 2, distinct from the 1 of a failed window.
  EXPECT_EQ(RunProcess(std::string(PHYSDEMO_PATH) + " --no-such-option").status, 2);
}

TEST(ProgramOptions, WindowSizeAndPhysicsRateStayInTheirRanges) {
  // 240 and 8 are the highest accepted values, since 241 and 9 are refused below.
  const auto o = ParseProgramOptions({"--size", "1024x480", "--hz", "240", "--substeps", "8"});
  ASSERT_TRUE(o) << o.error().text;
  EXPECT_EQ(o->width, 1024);
  EXPECT_EQ(o->height, 480);
  EXPECT_EQ(o->hz, 240);
  EXPECT_EQ(o->substeps, 8);
  const auto defaults = ParseProgramOptions({});
  EXPECT_EQ(defaults->width, 800);
  EXPECT_EQ(defaults->height, 600);
  EXPECT_EQ(defaults->hz, 60);
  EXPECT_EQ(defaults->substeps, 1);
  // The sizes lack a separator, a height or a width, are too small, or carry a third number.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--size", "800"},
                                              {"--size", "800x"},
                                              {"--size", "x600"},
                                              {"--size", "10x10"},
                                              {"--size", "800x600x2"},
                                              {"--hz", "29"},
                                              {"--hz", "241"},
                                              {"--substeps", "0"},
                                              {"--substeps", "9"}}) {
    const auto refused = ParseProgramOptions(bad);
    ASSERT_FALSE(refused) << bad[0] << " " << bad[1];
    EXPECT_FALSE(refused.error().text.empty());
  }
}

TEST(FrameLoop, WithoutADisplayReportsTheWindowFailureAndEndsWithStatusOne) {
  // Both variables are unset so that the result is the same on a desktop machine, and --headless
  // is left out so that a window is attempted.
  const ProcessResult run =
      RunProcess("env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(PHYSDEMO_PATH) + " --frames 5");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("ERROR: glfwInit failed"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("ERROR: glfwOpenWindow failed"), std::string::npos) << run.output;
  // After the window failure the output must not mention glewInit at all.
  EXPECT_EQ(run.output.find("glewInit"), std::string::npos) << run.output;
}
