// Files the demo writes: a dump that cannot be written is one plain line and status 1, never a
// warning with status 0 or a truncated file; Save state finds its folder in the user's data
// directory.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>

#include "object_manager.h"
#include "process_util.h"
#include "simulation_control.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder of the test's own; with mountTiny a file system of a few pages (root only).
class WriteChecks : public testing::Test {
 protected:
  void SetUp() override {
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (c == '/') c = '_';
    dir = fs::path(testing::TempDir()) / ("write_checks_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
    fs::remove_all(dir);
  }
  bool mountTiny() {
    mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=8k") == 0;
    return mounted;
  }
  fs::path dir;
  bool mounted = false;
};

struct DumpTargetCase {
  const char* label;
  const char* path;  // "@" stands for the test's folder
  const char* reason;
  bool needsTinyDisk;
};
// Named by its label in test listings, not by its bytes.
void PrintTo(const DumpTargetCase& c, std::ostream* os) { *os << c.label; }

class FailedDump : public WriteChecks, public testing::WithParamInterface<DumpTargetCase> {};

TEST_P(FailedDump, EndsWithStatusOneAndOnePlainLine) {
  const DumpTargetCase& c = GetParam();
  if (c.needsTinyDisk && !mountTiny()) GTEST_SKIP() << "mounting a tmpfs needs root";
  std::string path = c.path;
  if (path[0] == '@') path = dir.string() + path.substr(1);
  // 1000 boxes give a dump of about 150 KB: far beyond the tiny disk.
  const ProcessResult run =
      RunProcess(std::string(PHYSDEMO_PATH) +
                 " --headless --fixed-step --frames 2 --boxes 1000 --dump " + path);
  EXPECT_EQ(run.status, 1) << run.output;
  const std::string line = "physdemo: cannot write " + path + ": " + c.reason + "\n";
  EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("WARNING"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(".cpp:"), std::string::npos) << run.output;
  if (c.needsTinyDisk) {
    EXPECT_TRUE(fs::is_empty(dir)) << "neither the dump nor a piece of it is left";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, FailedDump,
    testing::Values(DumpTargetCase{"full_device", "/dev/full", "No space left on device", false},
                    DumpTargetCase{"missing_folder", "@/no/such/dump.jsonl",
                                   "No such file or directory", false},
                    DumpTargetCase{"a_directory", "@", "Is a directory", false},
                    DumpTargetCase{"full_disk", "@/dump.jsonl", "No space left on device", true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(WriteChecks, DumpToADeviceThatTakesItSucceeds) {
  const ProcessResult run = RunProcess(std::string(PHYSDEMO_PATH) +
                                       " --headless --fixed-step --frames 2 --dump /dev/null");
  EXPECT_EQ(run.status, 0) << run.output;
}

// Sets an environment variable for the test's length.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name(name) {
    if (const char* old = std::getenv(name)) saved = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (saved)
      ::setenv(name, saved->c_str(), 1);
    else
      ::unsetenv(name);
  }

 private:
  const char* name;
  std::optional<std::string> saved;
};

struct StateFolderCase {
  const char* label;
  const char* dataHome;  // XDG_DATA_HOME; "@" stands for the test's folder
  const char* home;      // HOME
  const char* folder;    // the folder expected, "" when there is none
};
// Named by its label in test listings, not by its bytes.
void PrintTo(const StateFolderCase& c, std::ostream* os) { *os << c.label; }

class StateFolderTest : public WriteChecks, public testing::WithParamInterface<StateFolderCase> {};

TEST_P(StateFolderTest, FollowsTheDataDirectoryRules) {
  const StateFolderCase& c = GetParam();
  const std::string at = dir.string();
  const auto place = [&](const char* v) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    std::string s = v;
    if (!s.empty() && s[0] == '@') s = at + s.substr(1);
    return s;
  };
  const auto dataHome = place(c.dataHome), home = place(c.home), folder = place(c.folder);
  ScopedEnv xdg("XDG_DATA_HOME", dataHome ? dataHome->c_str() : nullptr);
  ScopedEnv homeVar("HOME", home ? home->c_str() : nullptr);
  std::string error;
  EXPECT_EQ(StateFolder(error), *folder);
  EXPECT_EQ(error.empty(), !folder->empty()) << error;
}

INSTANTIATE_TEST_SUITE_P(Environments, StateFolderTest,
                         testing::Values(StateFolderCase{"data_home", "@/data", "@/home",
                                                         "@/data/physdemo_states"},
                                         // A relative XDG_DATA_HOME is to be ignored.
                                         StateFolderCase{"relative_data_home", "data", "@/home",
                                                         "@/home/.local/share/physdemo_states"},
                                         StateFolderCase{"empty_data_home", "", "@/home",
                                                         "@/home/.local/share/physdemo_states"},
                                         StateFolderCase{"no_data_home", nullptr, "@/home",
                                                         "@/home/.local/share/physdemo_states"},
                                         StateFolderCase{"nowhere", nullptr, nullptr, ""}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(WriteChecks, SaveStateWritesATimedFileIntoTheStatesFolder) {
  CapturedLog log;
  ScopedEnv xdg("XDG_DATA_HOME", (dir / "data").c_str());
  ObjectManager& scene = ObjectManager::GetInstance();
  scene.objects.clear();
  GameObject box;
  box.name = "saved_box";
  scene.AddObject(box);
  const SavedState first = SaveState(scene, "");
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(fs::path(first.path).parent_path(), dir / "data" / "physdemo_states");
  const std::string name = fs::path(first.path).filename();
  // state-YYYYMMDD-HHMMSS.mmm.jsonl
  EXPECT_EQ(name.size(), std::string("state-20270102-043015.123.jsonl").size()) << name;
  EXPECT_EQ(name.rfind("state-20", 0), 0u) << name;
  EXPECT_NE(slurp(first.path).find("\"saved_box\""), std::string::npos);

  // With --dump the state goes there; a file that cannot be written says why.
  const SavedState given = SaveState(scene, (dir / "given.jsonl").string());
  ASSERT_TRUE(given.ok) << given.error;
  EXPECT_EQ(given.path, (dir / "given.jsonl").string());
  const SavedState failed = SaveState(scene, "/dev/full");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "cannot write /dev/full: No space left on device");
  EXPECT_NE(log.Text().find(failed.error), std::string::npos);
  scene.objects.clear();
}

TEST_F(WriteChecks, SaveStateWithoutAFolderToMakeFails) {
  CapturedLog log;
  // A file where the data directory should be.
  std::ofstream(dir / "data") << "x";
  ScopedEnv xdg("XDG_DATA_HOME", (dir / "data").c_str());
  const SavedState saved = SaveState(ObjectManager::GetInstance(), "");
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.error.rfind("cannot make the folder " + (dir / "data").string(), 0), 0u)
      << saved.error;
  EXPECT_NE(log.Text().find(saved.error), std::string::npos);
}

}  // namespace
