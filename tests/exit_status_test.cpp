// One rule for the three programs: 0 success, 1 the work failed, 2 a malformed command line
// (an unknown option, a missing or out-of-range value); --help and --version succeed, and
// meshbake without any argument prints its usage line with status 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "build_version.h"
#include "process_util.h"
#include "scene_file.h"

namespace {

struct ExitCase {
  const char* label;
  const char* program;  // physdemo, meshview or meshbake
  const char* args;
  int status;
  const char* says;  // a piece of the output, or ""
};
// Named by its label in test listings, not by its bytes.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.label; }

std::string pathOf(const std::string& program) {
  if (program == "physdemo") return PHYSDEMO_PATH;
  if (program == "meshview") return MESHVIEW_PATH;
  return MESHBAKE_PATH;
}

class ExitStatus : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitStatus, FollowsTheRule) {
  const ExitCase& c = GetParam();
  // No display: every case ends before a window would open (physdemo runs headless).
  const ProcessResult run =
      RunProcess("env -u DISPLAY -u WAYLAND_DISPLAY " + pathOf(c.program) + " " + c.args);
  EXPECT_EQ(run.status, c.status) << c.program << " " << c.args << "\n" << run.output;
  EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
}

const std::string versionLine(const char* program) { return VersionText(program) + "\n"; }

INSTANTIATE_TEST_SUITE_P(
    Physdemo, ExitStatus,
    testing::Values(
        ExitCase{"help", "physdemo", "--help", 0, "Exit status: 0 success"},
        ExitCase{"headless_run", "physdemo", "--headless --fixed-step --frames 1", 0, ""},
        ExitCase{"widest_pool", "physdemo", "--headless --fixed-step --frames 1 --jobs 256", 0, ""},
        ExitCase{"no_boxes", "physdemo", "--headless --fixed-step --frames 1 --boxes 0", 0, ""},
        ExitCase{"unknown_option", "physdemo", "--frobnicate", 2, "unknown option: --frobnicate"},
        ExitCase{"missing_value", "physdemo", "--headless --frames", 2, "--frames needs a value"},
        ExitCase{"no_frames", "physdemo", "--headless --frames 0", 2,
                 "--frames needs a whole number of at least 1, not '0'"},
        ExitCase{"negative_frames", "physdemo", "--headless --frames -3", 2, "--frames needs"},
        ExitCase{"frames_past_long", "physdemo", "--headless --frames 99999999999999999999", 2,
                 "--frames needs"},
        ExitCase{"no_jobs", "physdemo", "--headless --jobs 0", 2,
                 "--jobs needs a whole number from 1 to 256, not '0'"},
        ExitCase{"too_many_jobs", "physdemo", "--headless --jobs 257", 2, "--jobs needs"},
        ExitCase{"far_too_many_jobs", "physdemo", "--headless --jobs 9999999999999", 2,
                 "--jobs needs"},
        ExitCase{"negative_boxes", "physdemo", "--headless --boxes -1", 2, "--boxes needs"},
        ExitCase{"too_many_boxes", "physdemo", "--headless --boxes 100001", 2,
                 "--boxes needs a whole number from 0 to 100000, not '100001'"},
        ExitCase{"boxes_past_long", "physdemo", "--headless --boxes 99999999999999999999", 2,
                 "--boxes needs"},
        ExitCase{"boxes_with_a_sign_inside", "physdemo", "--headless --boxes 5-", 2,
                 "--boxes needs"},
        ExitCase{"blank_count", "physdemo", "--headless --boxes ' 5'", 2, "--boxes needs"},
        ExitCase{"two_scenes", "physdemo", "--headless --boxes 5 --showcase", 2, "give one"},
        ExitCase{"missing_scene", "physdemo", "--headless --scene /nonexistent.json", 1,
                 "physdemo: /nonexistent.json: cannot open the file"},
        ExitCase{"endless_scene", "physdemo", "--headless --scene /dev/zero", 1,
                 "/dev/zero: cannot read the file: it is not a regular file"},
        ExitCase{"unwritable_dump", "physdemo",
                 "--headless --fixed-step --frames 1 --dump /dev/full", 1,
                 "physdemo: cannot write /dev/full: No space left on device"},
        ExitCase{"unwritable_trace", "physdemo",
                 "--headless --fixed-step --frames 1 --trace /dev/full", 1,
                 "physdemo: cannot write /dev/full: No space left on device"},
        ExitCase{"trace_without_file", "physdemo", "--headless --trace", 2,
                 "--trace needs a value"},
        ExitCase{"no_window", "physdemo", "--frames 1", 1, "ERROR: glfwInit failed"},
        // Refused before the window would open: a run without its programs draws nothing.
        ExitCase{"shaders_missing", "physdemo", "--frames 1 --shaders /nonexistent", 1,
                 "physdemo: --shaders /nonexistent: /nonexistent/bone_vert.glsl: cannot open the "
                 "file: No such file or directory\n"},
        ExitCase{"shaders_unused_headless", "physdemo",
                 "--headless --fixed-step --frames 1 --shaders /nonexistent", 0, ""}),
    [](const auto& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(
    Meshview, ExitStatus,
    testing::Values(
        ExitCase{"help", "meshview", "--help", 0, "Exit status: 0 success"},
        ExitCase{"no_model", "meshview", "", 2, "no model.mesh given"},
        ExitCase{"unknown_option", "meshview", "--frobnicate m.mesh", 2, "unknown option"},
        ExitCase{"missing_value", "meshview", "m.mesh --frames", 2, "needs a value"},
        ExitCase{"no_frames", "meshview", "--frames 0 m.mesh", 2,
                 "--frames needs a whole number of at least 1, not '0'"},
        ExitCase{"missing_model", "meshview", "/nonexistent.mesh", 1, "/nonexistent.mesh"},
        ExitCase{"shaders_not_there", "meshview", "--shaders " TEST_DATA_DIR " m.mesh", 1,
                 "meshview: --shaders " TEST_DATA_DIR ": " TEST_DATA_DIR
                 "/bone_vert.glsl: cannot open the file"}),
    [](const auto& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(
    Meshbake, ExitStatus,
    testing::Values(ExitCase{"no_argument", "meshbake", "", 0, "Usage: meshbake <filename>"},
                    ExitCase{"help", "meshbake", "--help", 0, "Exit status:"},
                    ExitCase{"unknown_option", "meshbake", "--frobnicate x.x", 2, "unknown option"},
                    ExitCase{"missing_value", "meshbake", "x.x --mesh-frame", 2, "needs a value"},
                    ExitCase{"options_without_input", "meshbake", "--mesh-frame Box01", 2,
                             "Usage:"},
                    ExitCase{"missing_input", "meshbake", "/nonexistent.x", 1, "/nonexistent.x"},
                    ExitCase{"missing_info_file", "meshbake", "--info /nonexistent.mesh", 1,
                             "/nonexistent.mesh"}),
    [](const auto& info) { return std::string(info.param.label); });

// The version is the project's, with the commit when the build came from a checkout.
TEST(Version, EachProgramPrintsItsOwnLine) {
  for (const char* program : {"physdemo", "meshview", "meshbake"}) {
    const ProcessResult run = RunProcess(pathOf(program) + " --version");
    EXPECT_EQ(run.status, 0) << program;
    EXPECT_EQ(run.output, versionLine(program));
    EXPECT_EQ(run.output.rfind(std::string(program) + " " + ProjectVersion(), 0), 0u);
  }
  EXPECT_NE(std::string(ProjectVersion()), "");
  // This test is built from the checkout it lies in.
  EXPECT_EQ(std::string(BuildCommit()).find_first_not_of("0123456789abcdef-dirty"),
            std::string::npos)
      << BuildCommit();
}

// The largest benchmark scene under a memory limit: the work failed, in one line, no abort.
TEST(OutOfMemory, EndsWithStatusOneAndOneLine) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
  const ProcessResult run = RunProcess("ulimit -v 600000; " + std::string(PHYSDEMO_PATH) +
                                       " --headless --fixed-step --frames 2 --boxes 100000");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("physdemo: out of memory\n"), std::string::npos) << run.output;
}

// A scene larger than any the engine could run is refused at open, before a byte is read: a
// sparse file of one byte past the bound costs the test no disk.
TEST(SceneFileBound, ALargerFileIsRefusedAtOnce) {
  const std::filesystem::path big =
      std::filesystem::path(testing::TempDir()) / ("scene_too_large_" + std::to_string(getpid()));
  std::ofstream(big) << "{";
  std::filesystem::resize_file(big, kMaxSceneFileBytes + 1);
  const ProcessResult run =
      RunProcess(std::string(PHYSDEMO_PATH) + " --headless --scene " + big.string());
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("physdemo: " + big.string() +
                            ": cannot read the file: it is larger than the limit of 64 MiB\n"),
            std::string::npos)
      << run.output;
  std::filesystem::remove(big);
}

}  // namespace
