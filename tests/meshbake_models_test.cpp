// meshbake on the real exports of Debian's assimp-testmodels, checked against what assimp
// itself reads from the same files (assimp-utils): triangle counts, skin weight blocks,
// bounding boxes and the keys of every bone. Skipped when either package is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "process_util.h"

namespace fs = std::filesystem;

namespace {

const std::string kMeshbake = MESHBAKE_PATH;
const fs::path kModels = "/usr/share/assimp/models";

std::string quoted(const std::string& s) { return "'" + s + "'"; }

bool haveModelsAndAssimp() {
  return fs::exists(kModels / "X" / "anim_test.x") &&
         RunProcess("command -v assimp >/dev/null").status == 0;
}

fs::path scratchDir() {
  const fs::path dir =
      fs::path(testing::TempDir()) / ("meshbake_models_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The number after "label:" in a line of the text, or -1.
double valueAfter(const std::string& text, const std::string& label) {
  const std::regex re("(^|\n)\\s*" + label + ":?\\s+([-0-9.e]+)");
  std::smatch m;
  return std::regex_search(text, m, re) ? std::stod(m[2]) : -1;
}

struct Box {
  double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
};

Box objBox(const fs::path& obj) {
  Box box;
  std::ifstream in(obj);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("v ", 0) != 0) continue;
    std::istringstream is(line.substr(2));
    double p[3];
    is >> p[0] >> p[1] >> p[2];
    for (int k = 0; k < 3; ++k)
      box.lo[k] = std::min(box.lo[k], p[k]), box.hi[k] = std::max(box.hi[k], p[k]);
  }
  return box;
}

struct Model {
  const char* file;  // below kModels/X
  size_t vertices;   // as the file counts them (corners sharing a vertex share it)
};

}  // namespace

TEST(MeshbakeModels, RealExportsConvertAsAssimpReadsThem) {
  if (!haveModelsAndAssimp()) GTEST_SKIP() << "assimp-testmodels or assimp-utils not installed";
  const fs::path dir = scratchDir();
  const Model models[] = {
      {"anim_test.x", 1720},
      {"Testwuson.X", 3205},
      {"BCN_Epileptic.X", 3014},
      {"test.x", 24},
      {"test_cube_text.x", 24},
      {"test_cube_binary.x", 24},
      {"test_cube_compressed.x", 24},
      {"fromtruespace_bin32.x", 4132},
      {"kwxport_test_cubewithvcolors.x", 24},
  };
  std::string inputs;
  for (const Model& m : models) {
    fs::copy_file(kModels / "X" / m.file, dir / m.file);
    inputs += " " + quoted((dir / m.file).string());
  }
  const ProcessResult run = RunProcess(kMeshbake + inputs + " </dev/null");
  ASSERT_EQ(run.status, 0) << run.output.substr(run.output.size() > 3000 ? run.output.size() - 3000
                                                                         : 0);

  for (const Model& m : models) {
    SCOPED_TRACE(m.file);
    const std::string base = (dir / fs::path(m.file).stem()).string();
    const ProcessResult mesh = RunProcess(kMeshbake + " --info " + quoted(base + ".mesh"));
    const ProcessResult skeleton = RunProcess(kMeshbake + " --info " + quoted(base + ".skeleton"));
    EXPECT_EQ(mesh.status, 0) << mesh.output;
    EXPECT_EQ(skeleton.status, 0) << skeleton.output;
    EXPECT_EQ(valueAfter(mesh.output, "vertices"), static_cast<double>(m.vertices));

    // assimp triangulates the same way (fans) and gives every corner its own vertex.
    const std::string model = quoted((kModels / "X" / m.file).string());
    const ProcessResult info = RunProcess("assimp info " + model + " 2>/dev/null");
    const ProcessResult raw = RunProcess("assimp info " + model + " -r 2>/dev/null");
    const double triangles = valueAfter(mesh.output, "triangles");
    EXPECT_EQ(triangles, valueAfter(info.output, "Faces"));
    EXPECT_EQ(3 * triangles, valueAfter(raw.output, "Vertices"));

    // assimp's Bones counts the skin weight blocks of every mesh; the summary counts bones
    // named by them, which differ only when meshes share a bone.
    const std::regex summary(
        "/" + std::regex_replace(std::string(m.file), std::regex("\\."), "\\.") +
        ": \\d+ vertices, \\d+ triangles, (\\d+) bones \\((\\d+) with skin weights\\)");
    std::smatch s;
    ASSERT_TRUE(std::regex_search(run.output, s, summary)) << run.output;
    EXPECT_EQ(std::stod(s[2]), valueAfter(info.output, "Bones"));
    EXPECT_EQ(std::stod(s[1]), valueAfter(skeleton.output, "bones"));

    // The joined mesh stands where assimp puts it, but for assimp's change to right-handed
    // axes (z negated).
    const fs::path obj = dir / (std::string(m.file) + ".obj");
    ASSERT_EQ(RunProcess("assimp export " + model + " " + quoted(obj.string()) + " >/dev/null 2>&1")
                  .status,
              0);
    const Box a = objBox(obj);
    std::smatch b;
    const std::regex box("bounding box: (\\S+) (\\S+) (\\S+) to (\\S+) (\\S+) (\\S+)");
    ASSERT_TRUE(std::regex_search(mesh.output, b, box)) << mesh.output;
    const double lo[3] = {std::stod(b[1]), std::stod(b[2]), -std::stod(b[6])};
    const double hi[3] = {std::stod(b[4]), std::stod(b[5]), -std::stod(b[3])};
    double extent = 0;
    for (int k = 0; k < 3; ++k) extent = std::max(extent, a.hi[k] - a.lo[k]);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(lo[k], a.lo[k], 0.01 * extent) << "axis " << k;
      EXPECT_NEAR(hi[k], a.hi[k], 0.01 * extent) << "axis " << k;
    }
  }
}

// Every bone's keys: the times of its animation in the first set, as assimp reads them, less
// the last key, which ends the loop (its time is the track's duration); a bone without an
// animation keeps its rest pose as one key.
TEST(MeshbakeModels, BoneKeysAreTheAnimationKeysAssimpReads) {
  if (!haveModelsAndAssimp()) GTEST_SKIP() << "assimp-testmodels or assimp-utils not installed";
  const fs::path dir = scratchDir();
  struct Case {
    const char* file;
    double seconds;  // how long the first set lasts
  };
  for (const Case& c : {Case{"anim_test.x", 1.0}, Case{"Testwuson.X", 4640.0 / 4800},
                        Case{"BCN_Epileptic.X", 15840.0 / 4800}}) {
    SCOPED_TRACE(c.file);
    fs::copy_file(kModels / "X" / c.file, dir / c.file);
    ASSERT_EQ(
        RunProcess(kMeshbake + " " + quoted((dir / c.file).string()) + " </dev/null >/dev/null")
            .status,
        0);
    const fs::path json = dir / (std::string(c.file) + ".json");
    ASSERT_EQ(RunProcess("assimp export " + quoted((kModels / "X" / c.file).string()) + " " +
                         quoted(json.string()) + " -fassjson >/dev/null 2>&1")
                  .status,
              0);
    const nlohmann::json scene = nlohmann::json::parse(std::ifstream(json));
    std::map<std::string, size_t> keyTimes;
    for (const auto& channel : scene["animations"][0]["channels"]) {
      std::set<double> times;
      for (const auto& k : channel["positionkeys"]) times.insert(k[0].get<double>());
      for (const auto& k : channel["rotationkeys"]) times.insert(k[0].get<double>());
      keyTimes[channel["name"].get<std::string>()] = times.size();
    }
    const ProcessResult info = RunProcess(
        kMeshbake + " --info " + quoted((dir / fs::path(c.file).stem()).string() + ".skeleton"));
    const std::regex bone("\\s+\\d+ \"(.*)\": (\\d+) keys?, duration (\\S+) s");
    int animated = 0;
    std::istringstream lines(info.output);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (!std::regex_match(line, m, bone)) continue;
      const size_t keys = std::stoul(m[2]);
      const auto found = keyTimes.find(m[1]);
      if (found == keyTimes.end() || found->second < 2) {
        EXPECT_EQ(keys, 1u) << m[1];
        continue;
      }
      EXPECT_EQ(keys, found->second - 1) << m[1];
      EXPECT_NEAR(std::stod(m[3]), c.seconds, 1e-4) << m[1];
      ++animated;
    }
    EXPECT_GT(animated, 0);
  }
}

TEST(MeshbakeModels, AnEmptyFileFails) {
  if (!fs::exists(kModels / "invalid" / "empty.x"))
    GTEST_SKIP() << "assimp-testmodels not installed";
  const fs::path dir = scratchDir();
  fs::copy_file(kModels / "invalid" / "empty.x", dir / "empty.x");
  const ProcessResult run =
      RunProcess(kMeshbake + " " + quoted((dir / "empty.x").string()) + " </dev/null");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("ERROR: the file is empty: "), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(dir / "empty.mesh"));
  EXPECT_FALSE(fs::exists(dir / "empty.skeleton"));
}
