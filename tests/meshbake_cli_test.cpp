// End to end: the meshbake program on fixtures, its output names, messages, exit status and
// the --info check of what it wrote.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process_util.h"

namespace fs = std::filesystem;

namespace {

// Both paths come from macros the build sets. Some tests cd into a scratch directory before they
// run kMeshbake, so it must not be a relative path.
const std::string kMeshbake = MESHBAKE_PATH;
const std::string kFixture = std::string(TEST_DATA_DIR) + "/skinned_box.x";

// RunProcess hands its command to a shell, so paths with blanks need quotes. The string itself
// must not contain a single quote, which would end the quoting.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

// A fresh directory for one test, apart from runs of other checkouts at the same time.
fs::path scratchDir(const std::string& name) {
  const fs::path dir =
      fs::path(testing::TempDir()) / ("meshbake_" + name + "_" + std::to_string(getpid()));
  // Leftovers of an earlier process with the same id must go, since several tests count the
  // entries of this directory.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string and
// no failure, so comparing two results does not by itself prove that the files exist.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text ends with these lines, each ended by a newline; a "#" at the end of one stands
// for a whole number there.
bool endsWithLines(const std::string& text, const std::vector<std::string>& lines) {
  // This check also keeps the loop below finite: with a newline at the end, find succeeds in each
  // round, and end + 1 cannot wrap round from npos to 0.
  if (text.empty() || text.back() != '\n') return false;
  std::vector<std::string> all;
  for (size_t from = 0; from < text.size();) {
    const size_t end = text.find('\n', from);
    // "a\n\nb\n" is split into "a", "" and "b": blank lines count, and the closing newline adds no
    // empty line of its own.
    all.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  if (all.size() < lines.size()) return false;
  const std::vector<std::string> last(all.end() - static_cast<long>(lines.size()), all.end());
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& want = lines[i];
    if (want.empty() || want.back() != '#') {
      if (last[i] != want) return false;
      continue;
    }
    // For "meshOutFile.tellp() = #" the prefix runs up to the blank before the #, and the line
    // "meshOutFile.tellp() = 2656" leaves "2656". The -1 of a failed stream does not pass, as the
    // rest may hold digits only.
    const std::string prefix = want.substr(0, want.size() - 1);
    // substr throws when its start lies past the end, so the min makes a line shorter than the
    // prefix give an empty number instead, which is then rejected.
    const std::string number = last[i].substr(std::min(prefix.size(), last[i].size()));
    if (last[i].rfind(prefix, 0) != 0 || number.empty() ||
        number.find_first_not_of("0123456789") != std::string::npos)
      return false;
  }
  return true;
}

long loggedValue(const ProcessResult& run, const std::string& label) {
  for (const std::string& line : run.Lines())
    if (line.rfind(label + " = ", 0) == 0) return std::stol(line.substr(label.size() + 3));
  // ADD_FAILURE marks the test as failed but lets it go on. The -2 can match neither a file size
  // nor the -1 of a failed tellp.
  ADD_FAILURE() << "no line " << label << " in\n" << run.output;
  return -2;
}

// Compares whole lines, leading blanks included, so "bones: 3" is not found in "bones: 30" and the
// indentation of the bone tree is checked too.
bool hasLine(const ProcessResult& run, const std::string& text) {
  for (const std::string& line : run.Lines())
    if (line == text) return true;
  return false;
}

}  // namespace

TEST(MeshbakeProgram, UsageWithoutArgument) {
  const ProcessResult run = RunProcess(kMeshbake);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "Usage: meshbake <filename>\n");
  const ProcessResult help = RunProcess(kMeshbake + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("--root-frame NAME"), std::string::npos);
  // Status 2 marks a wrong command line, apart from the 1 that the tests below expect when an
  // input fails.
  const ProcessResult bad = RunProcess(kMeshbake + " --frobnicate x.x");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.output.find("unknown option: --frobnicate"), std::string::npos);
}

TEST(MeshbakeProgram, ConvertsTheSkinnedBoxAndReadsItBack) {
  const fs::path dir = scratchDir("box");
  // The outputs land beside the input, so the program works on a copy and the shared fixture
  // directory stays as it is.
  fs::copy_file(kFixture, dir / "box.x");
  const ProcessResult run = RunProcess(kMeshbake + " " + quoted((dir / "box.x").string()));
  ASSERT_EQ(run.status, 0) << run.output;
  const auto meshSize = static_cast<long>(fs::file_size(dir / "box.mesh"));
  const auto skeletonSize = static_cast<long>(fs::file_size(dir / "box.skeleton"));
  // 8 vertices of 52 bytes, 12 triangles of 180 and 80 bytes more: 2656. A change to the record
  // layout breaks this sum.
  EXPECT_EQ(meshSize, 80 + 52 * 8 + 180 * 12);
  // Written and read positions agree with each other and with the files.
  EXPECT_EQ(loggedValue(run, "meshOutFile.tellp()"), meshSize);
  EXPECT_EQ(loggedValue(run, "meshInFile.tellg()"), meshSize);
  EXPECT_EQ(loggedValue(run, "skeletonOutFile.tellp()"), skeletonSize);
  EXPECT_EQ(loggedValue(run, "skeletonInFile.tellg()"), skeletonSize);
  // The closing lines in their order.
  EXPECT_TRUE(endsWithLines(
      run.output,
      {"model and skeleton loaded", "writing to binary files", "meshOutFile.tellp() = #", "",
       "skeletonOutFile.tellp() = #", "", "reading from binary files", "meshInFile.tellg() = #", "",
       "skeletonInFile.tellg() = #", "", "files read in"}))
      << run.output.substr(run.output.size() - 400);
  EXPECT_EQ(run.output.find("ERROR"), std::string::npos);

  const ProcessResult mesh =
      RunProcess(kMeshbake + " --info " + quoted((dir / "box.mesh").string()));
  EXPECT_EQ(mesh.status, 0) << mesh.output;
  EXPECT_TRUE(hasLine(mesh, "vertices: 8")) << mesh.output;
  EXPECT_TRUE(hasLine(mesh, "triangles: 12"));
  EXPECT_TRUE(hasLine(mesh, "skinned vertices: 8 (up to 2 bones each)"));
  EXPECT_TRUE(hasLine(mesh, "bounding box: -1 -1 -1 to 1 1 1"));
  EXPECT_TRUE(hasLine(mesh, "consistent"));

  const ProcessResult skeleton =
      RunProcess(kMeshbake + " --info " + quoted((dir / "box.skeleton").string()));
  EXPECT_EQ(skeleton.status, 0) << skeleton.output;
  EXPECT_TRUE(hasLine(skeleton, "bones: 3")) << skeleton.output;
  // Bone numbers follow no parent-first order: the root is bone 2, its child is bone 0 and that
  // one's child bone 1. The depth in the tree shows in the indentation, two more blanks per level.
  EXPECT_TRUE(hasLine(skeleton, "root bone: 2"));
  EXPECT_TRUE(hasLine(skeleton, "  2 \"Dummy01\": 1 key, duration 1 s"));
  EXPECT_TRUE(hasLine(skeleton, "    0 \"Bone01\": 2 keys, duration 1 s"));
  EXPECT_TRUE(hasLine(skeleton, "      1 \"Bone02\": 2 keys, duration 1 s"));

  // A file cut short, or with bytes after its record, is reported as inconsistent.
  const std::string bytes = readAll(dir / "box.skeleton");
  // The temporary streams close at the end of their statement, so the bytes are written out before
  // the program is started on them.
  std::ofstream(dir / "cut.skeleton", std::ios::binary) << bytes.substr(0, bytes.size() - 7);
  std::ofstream(dir / "long.mesh", std::ios::binary) << readAll(dir / "box.mesh") << "xyz";
  const ProcessResult cut =
      RunProcess(kMeshbake + " --info " + quoted((dir / "cut.skeleton").string()));
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.output.find("inconsistent: the file ends inside the skeleton record"),
            std::string::npos)
      << cut.output;
  const ProcessResult extra =
      RunProcess(kMeshbake + " --info " + quoted((dir / "long.mesh").string()));
  EXPECT_EQ(extra.status, 1);
  EXPECT_NE(extra.output.find("inconsistent: 3 bytes after the end"), std::string::npos);
  EXPECT_EQ(RunProcess(kMeshbake + " --info " + quoted((dir / "box.x").string())).status, 1);
}

TEST(MeshbakeProgram, OutputNamesComeFromTheBaseName) {
  const fs::path dir = scratchDir("names");
  fs::create_directories(dir / "v1.2");
  struct Case {
    std::string input;  // relative to dir
    std::string base;
  };
  // A leading dot starts no extension either: cutting "v1.2/.hidden" at its last dot would leave
  // the base "v1.2/" and write to "v1.2/.mesh".
  const Case cases[] = {
      {"plain", "plain"},            // no dot: the whole path
      {"model.a.x", "model.a"},      // two dots: up to the last one
      {"v1.2/model", "v1.2/model"},  // a dot in a directory starts no extension
      {"v1.2/.hidden", "v1.2/.hidden"},
  };
  for (const Case& c : cases) {
    fs::copy_file(kFixture, dir / c.input);
    const ProcessResult run =
        RunProcess("cd " + quoted(dir.string()) + " && " + kMeshbake + " " + quoted(c.input));
    EXPECT_EQ(run.status, 0) << c.input << "\n" << run.output;
    EXPECT_TRUE(fs::exists(dir / (c.base + ".mesh"))) << c.input;
    EXPECT_TRUE(fs::exists(dir / (c.base + ".skeleton"))) << c.input;
  }
  // Uses the model copied by the third case above. Cutting "./model" at its dot would leave an
  // empty base and an output called ".mesh".
  const ProcessResult dotSlash =
      RunProcess("cd " + quoted((dir / "v1.2").string()) + " && " + kMeshbake + " ./model");
  EXPECT_EQ(dotSlash.status, 0);
  EXPECT_FALSE(fs::exists(dir / "v1.2" / ".mesh"));
}

// Inputs that are refused before anything is read: no output appears, and outputs already
// there (from an earlier conversion) keep their bytes.
TEST(MeshbakeProgram, RefusedInputsTouchNoFile) {
  const fs::path dir = scratchDir("refused");
  fs::create_directories(dir / "folder.x");
  fs::copy_file(kFixture, dir / "model.x");
  // Gives model.mesh, itself a refused input below, and model.skeleton: the earlier outputs whose
  // bytes must not change.
  ASSERT_EQ(RunProcess(kMeshbake + " " + quoted((dir / "model.x").string())).status, 0);
  ASSERT_EQ(mkfifo((dir / "pipe.x").c_str(), 0600), 0);
  fs::copy_file(kFixture, dir / "linked.x");
  // linked.mesh leads back to linked.x, so writing it would overwrite the input although the two
  // names differ. Comparing the paths as text would not notice.
  fs::create_symlink(dir / "linked.x", dir / "linked.mesh");
  fs::create_directories(dir / "blocked.mesh");
  fs::copy_file(kFixture, dir / "blocked.x");
  const std::string d = dir.string() + "/";
  // No file is called "model", and the .x is not added for it. On a case-sensitive file system
  // model.SKELETON does not exist either, yet it gets the message about converted models: the
  // ending is judged without regard to case and before the file is opened.
  struct Case {
    std::string input, line;
  } cases[] = {
      {d + "absent.x", "cannot open input file: " + d + "absent.x"},
      {d + "model", "cannot open input file: " + d + "model"},
      {d + "folder.x", "not a regular file: " + d + "folder.x"},
      {d + "pipe.x", "not a regular file: " + d + "pipe.x"},
      {"/dev/null", "not a regular file: /dev/null"},
      {d + "model.mesh",
       "a converted model is no input (convert the .x file it came from): " + d + "model.mesh"},
      {d + "model.SKELETON",
       "a converted model is no input (convert the .x file it came from): " + d + "model.SKELETON"},
      {d + "linked.x", "the output would replace the input: " + d + "linked.mesh"},
      {d + "blocked.x", "the output is not a regular file: " + d + "blocked.mesh"},
  };
  const std::string mesh = readAll(dir / "model.mesh"), skeleton = readAll(dir / "model.skeleton");
  // A default-made directory_iterator is the end, so distance counts the entries. Taken after the
  // setup and compared after the runs, the count catches a new file under whatever name.
  const auto before = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
  for (const Case& c : cases) {
    // Opening a pipe without a writer blocks. With timeout such a run ends with status 124 and
    // fails the check instead of hanging the tests.
    const ProcessResult run = RunProcess("timeout 20 " + kMeshbake + " " + quoted(c.input));
    EXPECT_EQ(run.status, 1) << c.input << "\n" << run.output;
    EXPECT_TRUE(hasLine(run, "ERROR: " + c.line)) << run.output;
    EXPECT_EQ(run.output.find("writing to binary files"), std::string::npos) << c.input;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), before);
  EXPECT_EQ(readAll(dir / "model.mesh"), mesh);
  EXPECT_EQ(readAll(dir / "model.skeleton"), skeleton);
  EXPECT_EQ(readAll(dir / "linked.x"), readAll(kFixture));
  EXPECT_FALSE(fs::exists("/dev/null.mesh"));
}

// A conversion that fails after it has read its input leaves no output and no temporary file,
// and an earlier output stays as it was.
TEST(MeshbakeProgram, AFailedConversionLeavesTheEarlierOutputs) {
  const fs::path dir = scratchDir("failed");
  fs::copy_file(kFixture, dir / "box.x");
  ASSERT_EQ(RunProcess(kMeshbake + " " + quoted((dir / "box.x").string())).status, 0);
  const std::string mesh = readAll(dir / "box.mesh"), skeleton = readAll(dir / "box.skeleton");
  // The header is sound and the frame is empty, so the file is read but gives no mesh to write.
  std::ofstream(dir / "box.x", std::ios::trunc) << "xof 0303txt 0032\nFrame Nothing { }\n";
  const ProcessResult run = RunProcess(kMeshbake + " " + quoted((dir / "box.x").string()));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(readAll(dir / "box.mesh"), mesh);
  EXPECT_EQ(readAll(dir / "box.skeleton"), skeleton);
  // box.x, box.mesh and box.skeleton; a temporary file left behind would make it 4.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
}

TEST(MeshbakeProgram, NamedFramesAndSetsGiveTheSameFiles) {
  const fs::path dir = scratchDir("renamed");
  std::string text = readAll(kFixture);
  for (auto [from, to] : {std::pair<std::string, std::string>{"Box01", "Body"},
                          {"Dummy01", "Root"},
                          {"Anim-1", "Walk"}}) {
    // The search goes on from the same place after a replacement. That ends because none of the
    // new names contains the old one it replaces.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
      text.replace(at, from.size(), to);
  }
  std::ofstream(dir / "renamed.x", std::ios::binary) << text;
  fs::copy_file(kFixture, dir / "original.x");
  const ProcessResult original =
      RunProcess(kMeshbake + " " + quoted((dir / "original.x").string()));
  const ProcessResult renamed =
      RunProcess(kMeshbake + " --mesh-frame Body --root-frame Root --anim-set Walk " +
                 quoted((dir / "renamed.x").string()));
  EXPECT_EQ(original.status, 0);
  EXPECT_EQ(renamed.status, 0) << renamed.output;
  // The mesh file must match byte for byte. The skeleton comes out 3 bytes shorter, as "Root" has
  // 4 letters and "Dummy01" has 7.
  EXPECT_EQ(readAll(dir / "renamed.mesh"), readAll(dir / "original.mesh"));
  // The root bone's name differs; everything else is the same size.
  EXPECT_EQ(readAll(dir / "renamed.skeleton").size() + 3,
            readAll(dir / "original.skeleton").size());
  EXPECT_EQ(renamed.output.find("Could not match"), std::string::npos);
}

// Real exports of other layouts, binary and compressed ones included: converted or refused
// cleanly, never a crash or a hang.
TEST(MeshbakeProgram, ForeignModelsConvertOrFailCleanly) {
  const fs::path models = "/usr/share/assimp/models/X";
  if (!fs::exists(models)) GTEST_SKIP() << "assimp-testmodels not installed";
  const fs::path dir = scratchDir("foreign");
  int tried = 0;
  for (const auto& entry : fs::directory_iterator(models)) {
    const fs::path copy = dir / entry.path().filename();
    fs::copy_file(entry.path(), copy);
    // The program's own output is thrown away, so what the run returns is just the status that
    // echo prints. A crash shows there as 128 plus the signal, 139 for a segmentation fault, and a
    // timeout as 124; neither is 0 or 1.
    const ProcessResult run = RunProcess("timeout 60 " + kMeshbake + " " + quoted(copy.string()) +
                                         " </dev/null >/dev/null 2>&1; echo $?");
    const std::string status = run.output.substr(0, run.output.find('\n'));
    EXPECT_TRUE(status == "0" || status == "1") << copy << " ended with " << status;
    ++tried;
  }
  // Without this an empty models directory would pass with nothing tried.
  EXPECT_GT(tried, 0);
}

TEST(MeshbakeProgram, SeveralInputsGiveOneSummaryEachAndFailWhenOneFails) {
  const fs::path dir = scratchDir("several");
  fs::copy_file(kFixture, dir / "a.x");
  fs::copy_file(kFixture, dir / "b.x");
  std::ofstream(dir / "empty.x") << "xof 0303txt 0032\nFrame Nothing { }\n";
  const std::string a = (dir / "a.x").string(), b = (dir / "b.x").string(),
                    e = (dir / "empty.x").string();
  // One key: the single wait at the end takes it, and nothing is left to read before.
  const ProcessResult both = RunProcess("echo | " + kMeshbake + " " + quoted(a) + " " + quoted(b));
  EXPECT_EQ(both.status, 0) << both.output;
  const std::string line = ": 8 vertices, 12 triangles, 3 bones (2 with skin weights), ";
  EXPECT_NE(both.output.find("summary: " + a + line), std::string::npos) << both.output;
  EXPECT_NE(both.output.find("summary: " + b + line), std::string::npos);
  // "files read in\n" is 14 characters long, so the last of these lines must end exactly where the
  // first summary begins: the summaries come together after both conversions.
  EXPECT_EQ(both.output.rfind("files read in\n"), both.output.find("summary: ") - 14);
  EXPECT_EQ(readAll(dir / "a.mesh"), readAll(dir / "b.mesh"));

  const ProcessResult mixed =
      RunProcess(kMeshbake + " " + quoted(a) + " " + quoted(e) + " </dev/null");
  EXPECT_EQ(mixed.status, 1);
  EXPECT_TRUE(hasLine(mixed, "ERROR: no mesh in the file: " + e)) << mixed.output;
  EXPECT_NE(mixed.output.find("summary: " + e + ": FAILED, 0 vertices"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "empty.mesh"));
  EXPECT_FALSE(fs::exists(dir / "empty.skeleton"));
}

TEST(MeshbakeProgram, ListShowsFramesMeshesAndSets) {
  const ProcessResult run = RunProcess(kMeshbake + " --list " + quoted(kFixture));
  EXPECT_EQ(run.status, 0);
  const std::string expected =
      "frames:\n"
      "  Box01  [1 mesh, 2 skin weight blocks]\n"
      "  Dummy01\n"
      "    Bone01\n"
      "      Bone02\n"
      "meshes:\n"
      "  (unnamed) in Box01: 8 vertices, 12 faces (12 triangles), 2 skin weight blocks\n"
      "animation sets:\n"
      "  Anim-1: 3 animations, 8 keys\n";
  // The whole text is compared, so the order of the sections and the indentation by depth are part
  // of the check.
  EXPECT_EQ(run.output, expected);
  EXPECT_EQ(RunProcess(kMeshbake + " --list /nonexistent.x").status, 1);
}

TEST(MeshbakeProgram, TheFirstSetGivesTheTracksWhenTheNamedOneIsAbsent) {
  const fs::path dir = scratchDir("otherset");
  std::string text = readAll(kFixture);
  // 19 is the length of "AnimationSet Anim-1". Only the header of the set is renamed, so its
  // animations still belong to the same bones.
  text.replace(text.find("AnimationSet Anim-1"), 19, "AnimationSet Walk");
  std::ofstream(dir / "walk.x", std::ios::binary) << text;
  fs::copy_file(kFixture, dir / "original.x");
  const ProcessResult walk =
      RunProcess(kMeshbake + " " + quoted((dir / "walk.x").string()) + " </dev/null");
  const ProcessResult original =
      RunProcess(kMeshbake + " " + quoted((dir / "original.x").string()) + " </dev/null");
  EXPECT_EQ(walk.status, 0) << walk.output;
  EXPECT_TRUE(
      hasLine(walk, "animation set = Walk (Anim-1 is not in the file; chosen: the first set)"));
  EXPECT_EQ(walk.output.find("Could not match"), std::string::npos);
  // Equal bytes show that the tracks come from the set chosen instead, and that its name is not
  // stored.
  EXPECT_EQ(readAll(dir / "walk.skeleton"), readAll(dir / "original.skeleton"));
  EXPECT_EQ(original.output.find("chosen"), std::string::npos);
}

// Damaged and hostile inputs: status 1, an ERROR line that names the input and what broke, no
// output and no temporary file, and an earlier output untouched.
TEST(MeshbakeProgram, UnsoundConversionsFailWithoutOutputs) {
  const fs::path dir = scratchDir("unsound");
  const std::string box = readAll(kFixture);
  // Replaces the first match. If the fixture no longer holds the text, find gives npos and replace
  // throws, so a case cannot run on unedited input unnoticed.
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string text = box;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // A mesh of 200 triangles placed 3 000 times: 70 KB that would convert to 200 MB.
  std::string references = "xof 0303txt 0032\nMesh Shared { 600;";
  for (int v = 0; v < 600; ++v)
    references += std::to_string(v % 9) + ";0;1;" + (v < 599 ? "," : ";");
  references += " 200;";
  for (int t = 0; t < 200; ++t)
    references += "3;" + std::to_string(3 * t) + "," + std::to_string(3 * t + 1) + "," +
                  std::to_string(3 * t + 2) + ";" + (t < 199 ? "," : ";");
  references += " }\n";
  // 3 000 frames refer to the same mesh: 600 000 triangles of 180 bytes and 1 800 000 vertices of
  // 52 make about 201.6 MB.
  for (int r = 0; r < 3000; ++r) references += "Frame F" + std::to_string(r) + " { { Shared } }\n";
  std::string deep = "xof 0303txt 0032\n";
  // None of these frames is closed. The expected message is about depth, so the limit of 256 has
  // to stop the reading before the missing braces come up.
  for (int k = 0; k < 20000; ++k) deep += "Frame F" + std::to_string(k) + " {\n";
  // From here the "unmatched" case cuts up to and including the first line that is just "  }" (the
  // 5 covers both newlines, two blanks and the brace), which leaves Bone02 without a track.
  const std::string animBone02 = box.substr(box.find("  Animation Anim-Bone02"));
  // 1e39 fits a double but lies beyond the largest float, about 3.4e38, and 1e999 is too large
  // even for a double. At 1e-300 ticks per second a single tick would last 1e300 seconds. In the
  // last case just the middle key is infinite and the one after it is 20, so looking at the final
  // key alone would miss it.
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // what the ERROR line says after the input's name, or before it
  } cases[] = {
      {"truncated", box.substr(0, box.size() / 2), "a block never closes: "},
      {"nan", edited("-1.000000;-1.000000;-1.000000;,", "nan;-1.000000;-1.000000;,"),
       ": mesh: vertex 0 has a position that is not finite (nothing written)"},
      {"huge", edited("-1.000000;-1.000000;-1.000000;,", "1e39;-1.000000;-1.000000;,"),
       ": mesh: vertex 0 has a position that is not finite (nothing written)"},
      {"ticks", edited("Frame Box01", "AnimTicksPerSecond { 1e-300; }\nFrame Box01"),
       ": skeleton: track 0 has an invalid duration (nothing written)"},
      {"unmatched", edited(animBone02.substr(0, animBone02.find("\n  }\n") + 5), ""),
       ": the conversion reported errors (nothing written)"},
      {"references", references, "the most one input may expand to"},
      {"deep", deep, "objects nested deeper than 256 levels: "},
      {"infinite time",
       "xof 0303txt 0032\nFrame Root { Frame Arm { Mesh m { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; "
       "3;0,1,2;; SkinWeights { \"Arm\"; 3; 0,1,2; 1,1,1; 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; } "
       "} } }\nAnimationSet A { Animation { { Arm } AnimationKey { 2; 3; 0;3;0,0,0;;, "
       "1e999;3;0,0,0;;, 20;3;0,0,0;;; } } }\n",
       "animation key of set A: a key time that is not finite: "},
  };
  for (const Case& c : cases) {
    const fs::path input = dir / (std::string(c.name) + ".x");
    std::ofstream(input, std::ios::binary) << c.text;
    // An earlier output is planted for the mesh but none for the skeleton, so one run checks both
    // that old files stay and that new ones do not appear.
    std::ofstream(dir / (std::string(c.name) + ".mesh")) << "earlier";
    const ProcessResult run = RunProcess("timeout 60 " + kMeshbake + " " + quoted(input.string()));
    EXPECT_EQ(run.status, 1) << c.name << "\n" << run.output.substr(0, 2000);
    bool named = false;
    // One single line has to carry the ERROR prefix, the input path and the reason; spread over
    // several lines they do not count.
    for (const std::string& line : run.Lines())
      named |= line.rfind("ERROR: ", 0) == 0 && line.find(input.string()) != std::string::npos &&
               line.find(c.error) != std::string::npos;
    EXPECT_TRUE(named) << c.name << ": no line with " << c.error << "\n"
                       << run.output.substr(0, 2000);
    EXPECT_EQ(readAll(dir / (std::string(c.name) + ".mesh")), "earlier") << c.name;
    EXPECT_FALSE(fs::exists(dir / (std::string(c.name) + ".skeleton"))) << c.name;
  }
  // Each case accounts for its .x and its .mesh, 16 entries for the 8 cases; a temporary file
  // would add to that.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()),
            static_cast<long>(2 * std::size(cases)));
}

// --list and --info read regular files only: a pipe with no writer, an endless device and a
// directory end at once in one line.
TEST(MeshbakeProgram, ListAndInfoReadOnlyRegularFiles) {
  const fs::path dir = scratchDir("special");
  ASSERT_EQ(mkfifo((dir / "pipe.x").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir / "pipe.mesh").c_str(), 0600), 0);
  fs::create_directories(dir / "folder.skeleton");
  const std::string d = dir.string() + "/";
  for (const std::string& args : std::vector<std::string>{
           "--list " + d + "pipe.x", "--list /dev/zero", "--info " + d + "pipe.mesh",
           "--info " + d + "folder.skeleton", "--info /dev/zero"}) {
    const ProcessResult run = RunProcess("timeout 20 " + kMeshbake + " " + args);
    EXPECT_EQ(run.status, 1) << args << "\n" << run.output;
    // What follows the first blank of args is the path. Comparing the whole output rules out a
    // second line.
    EXPECT_EQ(run.output, "not a regular file: " + args.substr(args.find(' ') + 1) + "\n");
  }
}

// Running out of memory ends the conversion of that input in one line and status 1, never an
// abort, and leaves nothing behind; a model that fits still converts under the same limit.
TEST(MeshbakeProgram, RunningOutOfMemoryFailsOneLineAndWritesNothing) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
  const fs::path dir = scratchDir("memory");
  fs::copy_file(kFixture, dir / "box.x");
  // 100 000 triangles: some 140 MB at the peak of the conversion.
  std::string big = "xof 0303txt 0032\nMesh Big { 300000;";
  for (int v = 0; v < 300000; ++v)
    big += std::to_string(v % 9) + ";0;1;" + (v < 299999 ? "," : ";");
  big += " 100000;";
  for (int t = 0; t < 100000; ++t)
    big += "3;" + std::to_string(3 * t) + "," + std::to_string(3 * t + 1) + "," +
           std::to_string(3 * t + 2) + ";" + (t < 99999 ? "," : ";");
  std::ofstream(dir / "big.x") << big << " }\n";
  // The exporter's layout, large enough to be read in parts on threads of their own, which the
  // same limit leaves no room for: the parts run on the one thread until the memory runs out.
  std::string parts = "xof 0303txt 0032\nFrame Box01 {\n Mesh {\n  1000000;\n";
  // 10 bytes per vertex line and 12 per face line make about 22 MB of text, less than the limit
  // below, so the text by itself does not use it up.
  for (int v = 0; v < 1000000; ++v) parts += "  0;0;0;,\n";
  parts += "  1000000;\n";
  for (int t = 0; t < 1000000; ++t) parts += "  3;0,0,0;,\n";
  std::ofstream(dir / "parts.x") << parts << " }\n}\nFrame Dummy01 {\n}\n";
  // ulimit -v counts in KiB, so this is about 61 MB. It holds for the shell that runs the command
  // and for the program started from it, not for the test process.
  const std::string limited = "ulimit -v 60000; " + kMeshbake + " ";
  // The small model comes first as a control: the program can start and convert under this limit,
  // so the failures below come from the size of the input.
  const ProcessResult box = RunProcess(limited + quoted((dir / "box.x").string()));
  EXPECT_EQ(box.status, 0) << box.output;
  for (const char* name : {"big", "parts"}) {
    const std::string input = (dir / (std::string(name) + ".x")).string();
    const ProcessResult run = RunProcess(limited + quoted(input));
    EXPECT_EQ(run.status, 1) << name << "\n" << run.output;
    EXPECT_TRUE(hasLine(run, "ERROR: out of memory converting " + input + " (nothing written)"))
        << run.output;
    EXPECT_FALSE(fs::exists(dir / (std::string(name) + ".mesh"))) << name;
  }
  // box.x with its two outputs, big.x and parts.x: this covers the skeletons and temporary files
  // that the loop does not look for.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 5);
}
