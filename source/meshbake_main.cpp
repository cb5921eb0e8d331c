// meshbake: converts a skinned, animated .x model into .mesh and .skeleton files beside it and
// reads both back; --info summarises and checks a converted file.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

#include "assimp_import.h"
#include "binary_io.h"
#include "build_version.h"
#include "dotx_parser.h"
#include "dotx_scene.h"
#include "engine_report.h"
#include "file_io.h"
#include "model_files.h"
#include "system.h"

namespace {

namespace fs = std::filesystem;

const char* const kUsage = "Usage: meshbake <filename>";

const char* const kHelp =
    "Usage: meshbake [options] FILE.x [FILE.x ...]\n"
    "       meshbake --info FILE.mesh|FILE.skeleton\n"
    "       meshbake --list FILE.x\n"
    "\n"
    "FILE may also be any model assimp reads (.gltf, .glb, .fbx, .dae, .md5mesh, .smd, .b3d,\n"
    ".ms3d, .obj, ...): its meshes, node tree and one animation are converted the same way.\n"
    "\n"
    "Converts the skinned mesh and the bone tree of a DirectX model (text, binary or\n"
    "compressed) into FILE.mesh and FILE.skeleton beside it (the name up to its last dot),\n"
    "reads both back and reports the stream positions, then waits for one character on\n"
    "standard input. With several inputs each is converted in turn, a summary line per file\n"
    "follows, and the wait comes once at the end.\n"
    "\n"
    "  --mesh-frame NAME  frame holding the skinned mesh (default Box01); when the file has\n"
    "                     none of that name, the frame holding the skinned meshes is chosen\n"
    "  --root-frame NAME  frame at the root of the bone tree (default Dummy01); when absent or\n"
    "                     not above every bone of the skin (and every frame of an animated\n"
    "                     mesh without weights), the top of the frame tree holding them\n"
    "  --anim-set NAME    animation set that gives the bone tracks (default Anim-1); when\n"
    "                     absent, the first set\n"
    "                     A name given with one of these three options must be in the file\n"
    "                     (and the root above the bones): otherwise the conversion fails and\n"
    "                     names what the file holds.\n"
    "  --ticks-per-second N  key times per second for files that state no AnimTicksPerSecond\n"
    "                     (default: milliseconds); a rate the file states wins\n"
    "  --list FILE        print the frame tree (with mesh and weight counts), the meshes and\n"
    "                     the animation sets of a .x file, and exit\n"
    "  --info FILE        print a summary of a .mesh or .skeleton file and check it; exits 1\n"
    "                     at the first inconsistency\n"
    "  --help             this text\n"
    "  --version          the version and the commit it was built from\n"
    "\n"
    "The outputs take their names only when the whole conversion succeeded and what was\n"
    "written passed the checks of --info: a failed conversion leaves no output and an\n"
    "earlier one untouched. A .mesh or .skeleton file, a device, a pipe or a directory is\n"
    "refused as input.\n"
    "\n"
    "Exit status: 1 when an input was refused, could not be read, held no mesh, converted\n"
    "to a model that fails the checks, reported an error, or an output could not be written\n"
    "(or --info found a fault), 2 for a malformed command line (an unknown option, a missing\n"
    "value, options without an input), otherwise 0; without any argument the usage line is\n"
    "printed and the status is 0.\n";

struct Options {
  std::vector<std::string> inputs;
  std::string listFile;
  std::string meshFrame = "Box01";
  std::string rootFrame = "Dummy01";
  std::string animSet = "Anim-1";
  bool meshFrameGiven = false, rootFrameGiven = false, animSetGiven = false;
  double ticksPerSecond = 0;
  std::string infoFile;
  bool help = false;
  bool version = false;
};

// Everything up to the last dot of the file name; a dot in a directory or a leading dot of
// the name ("./model", "dir.v2/model", ".hidden") does not start an extension.
std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= nameStart) return path;
  return path.substr(0, dot);
}

bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& arg = args[k];
    auto value = [&](std::string& into) {
      if (k + 1 >= args.size()) {
        error = "option " + arg + " needs a value";
        return false;
      }
      into = args[++k];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--info") {
      if (!value(options.infoFile)) return false;
    } else if (arg == "--list") {
      if (!value(options.listFile)) return false;
    } else if (arg == "--mesh-frame") {
      if (!value(options.meshFrame)) return false;
      options.meshFrameGiven = true;
    } else if (arg == "--root-frame") {
      if (!value(options.rootFrame)) return false;
      options.rootFrameGiven = true;
    } else if (arg == "--anim-set") {
      if (!value(options.animSet)) return false;
      options.animSetGiven = true;
    } else if (arg == "--ticks-per-second") {
      std::string rate;
      if (!value(rate)) return false;
      char* end = nullptr;
      options.ticksPerSecond = std::strtod(rate.c_str(), &end);
      if (rate.empty() || *end != '\0' || !(options.ticksPerSecond > 0) ||
          !std::isfinite(options.ticksPerSecond)) {
        error = "--ticks-per-second needs a positive number, not " + rate;
        return false;
      }
    } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      error = "unknown option: " + arg;
      return false;
    } else {
      options.inputs.push_back(arg);
    }
  }
  return true;
}

// Files of tens of megabytes move in few system calls with a buffer this size.
constexpr size_t kFileBuffer = 1 << 20;

// Models are read from regular files only: a directory opens as a stream, a FIFO blocks the
// open, a device never ends.
bool openForReading(const std::string& path, std::ifstream& in, std::vector<char>& buffer) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  buffer.resize(kFileBuffer);
  in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  in.open(path, std::ios::in | std::ios::binary);
  return in.is_open();
}

// The last line of --info and its exit status.
int reportVerdict(const std::string& fault) {
  if (!fault.empty()) {
    std::cout << "inconsistent: " << fault << "\n";
    return 1;
  }
  std::cout << "consistent\n";
  return 0;
}

int infoMesh(std::istream& in, const std::string& path) {
  const Mesh mesh = ReadMesh(in);
  const std::string fault = FindMeshRecordFault(in, mesh);
  std::cout << "mesh file: " << path << "\n";
  WriteMeshSummary(std::cout, mesh);
  return reportVerdict(fault);
}

int infoSkeleton(std::istream& in, const std::string& path) {
  const Skeleton skeleton = ReadSkeleton(in);
  const std::string fault = FindSkeletonRecordFault(in, skeleton, kMaxFileBones);
  std::cout << "skeleton file: " << path << "\n";
  WriteSkeletonSummary(std::cout, skeleton);
  // The tree is walked only once it is known to be one.
  if (fault.empty()) {
    if (skeleton.bones.size() > Skeleton::kMaxBones)
      std::cout << "note: more bones than the " << Skeleton::kMaxBones
                << " of the engine's skinning palette\n";
    WriteBoneTree(std::cout, skeleton);
  }
  return reportVerdict(fault);
}

int info(const std::string& path) {
  std::error_code ec;
  if (fs::exists(path, ec) && !fs::is_regular_file(path, ec)) {
    std::cout << "not a regular file: " << path << "\n";
    return 1;
  }
  std::ifstream in;
  std::vector<char> buffer;
  if (!openForReading(path, in, buffer)) {
    std::cout << "cannot open input file: " << path << "\n";
    return 1;
  }
  auto endsWith = [&](const std::string& ext) {
    return path.size() >= ext.size() &&
           path.compare(path.size() - ext.size(), ext.size(), ext) == 0;
  };
  if (endsWith(".mesh")) return infoMesh(in, path);
  if (endsWith(".skeleton")) return infoSkeleton(in, path);
  std::cout << "not a .mesh or .skeleton file: " << path << "\n";
  return 1;
}

struct Summary {
  std::string input;
  bool failed = false;
  size_t vertices = 0, triangles = 0, bones = 0, weightedBones = 0, keys = 0;
  std::streamoff meshBytes = -1, skeletonBytes = -1;
};

bool hasExtension(const std::string& path, const std::string& ext) {
  if (path.size() < ext.size()) return false;
  return std::equal(ext.rbegin(), ext.rend(), path.rbegin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

// Why an input may not be converted, or the empty text. Checked before anything is read or
// written: a converted model is no input (its outputs would replace it), a missing input must
// not leave files, and a device, a pipe or a directory is no model.
std::string refusedInput(const std::string& input, const std::string& base) {
  if (hasExtension(input, ".mesh") || hasExtension(input, ".skeleton"))
    return "a converted model is no input (convert the .x file it came from): " + input;
  std::error_code ec;
  const fs::file_status status = fs::status(input, ec);
  if (!fs::exists(status)) return "cannot open input file: " + input;
  if (!fs::is_regular_file(status)) return "not a regular file: " + input;
  for (const std::string& output : {base + ".mesh", base + ".skeleton"}) {
    const fs::file_status out = fs::status(output, ec);
    if (!fs::exists(out)) continue;
    if (!fs::is_regular_file(out)) return "the output is not a regular file: " + output;
    if (fs::equivalent(input, output, ec)) return "the output would replace the input: " + output;
  }
  return {};
}

// Times and durations as the files hold them: narrowed to floats, which the writer does anyway.
// Narrowing can make two key times equal or a huge time infinite; the checks see the result.
void narrowTimes(Skeleton& skeleton) {
  for (AnimTrack& track : skeleton.boneAnimTracks) {
    track.duration = static_cast<float>(track.duration);
    for (AnimKey& key : track.keyFrames) key.time = static_cast<float>(key.time);
  }
}

// The rules of --info for what is about to be written, named by the record that breaks one.
// The records in memory are what the writers put into the files field by field.
std::string unsoundModel(const DotXModel& model) {
  if (std::string fault = FindEmptyMesh(model.mesh); !fault.empty()) return fault;
  if (std::string fault = FindMeshInconsistency(model.mesh); !fault.empty())
    return "mesh: " + fault;
  if (std::string fault = FindSkeletonInconsistency(model.skeleton, kMaxFileBones); !fault.empty())
    return "skeleton: " + fault;
  if (std::string fault = FindSkinInconsistency(model.mesh, model.skeleton); !fault.empty())
    return "mesh: " + fault;
  return {};
}

// A stream over a file being written whole: large writes, the first failure kept.
class ReplacingFileBuffer : public std::streambuf {
 public:
  explicit ReplacingFileBuffer(ReplacingFileWriter& writer) : writer(writer), bytes(kFileBuffer) {
    setp(bytes.data(), bytes.data() + bytes.size());
  }
  std::streamoff Written() const { return written + (pptr() - pbase()); }

 private:
  int overflow(int c) override {
    if (!drain()) return traits_type::eof();
    if (c != traits_type::eof()) sputc(static_cast<char>(c));
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }
  bool drain() {
    const size_t n = static_cast<size_t>(pptr() - pbase());
    ok = ok && writer.Write(pbase(), n);
    if (ok) written += static_cast<std::streamoff>(n);
    setp(bytes.data(), bytes.data() + bytes.size());
    return ok;
  }
  ReplacingFileWriter& writer;
  std::vector<char> bytes;
  std::streamoff written = 0;
  bool ok = true;
};

// Converts one input; the final key wait is the caller's. The outputs take their names only
// when the whole conversion, the writes and the check of what was written succeeded.
Summary convert(const Options& options, const std::string& input) {
  System& system = System::GetInstance();
  Summary summary;
  summary.input = input;
  const long errorsBefore = system.ErrorCount();
  auto fail = [&](const std::string& what) {
    system.Error(what);
    summary.failed = true;
    summary.meshBytes = summary.skeletonBytes = -1;
    return summary;
  };

  const std::string base = baseName(input);
  if (const std::string refused = refusedInput(input, base); !refused.empty()) return fail(refused);
  ConvertOptions names;
  names.meshFrame = options.meshFrame;
  names.rootFrame = options.rootFrame;
  names.animSet = options.animSet;
  names.meshFrameGiven = options.meshFrameGiven;
  names.rootFrameGiven = options.rootFrameGiven;
  names.animSetGiven = options.animSetGiven;
  names.ticksPerSecond = options.ticksPerSecond;
  auto model = std::make_unique<DotXModel>(isAssimpFormat(input) ? importWithAssimp(input, names)
                                                                 : loadModel(input, names));
  summary.vertices = model->mesh.verts.size();
  summary.triangles = model->mesh.tris.size();
  summary.bones = model->skeleton.bones.size();
  summary.weightedBones = model->weightedBones;
  for (const AnimTrack& track : model->skeleton.boneAnimTracks)
    summary.keys += track.keyFrames.size();
  if (!model->inputOpened) return fail("cannot open input file: " + input);
  if (!model->error.empty()) return fail(model->error + ": " + input);
  narrowTimes(model->skeleton);
  if (const std::string unsound = unsoundModel(*model); !unsound.empty())
    return fail(input + ": " + unsound + " (nothing written)");
  system.Log("model and skeleton loaded");
  system.Log("writing to binary files");

  // Both files are written before either takes its name, so a full disk fails the pair.
  ReplacingFileWriter meshFile, skeletonFile;
  auto write = [&](ReplacingFileWriter& file, const std::string& path, const char* label,
                   const auto& writeRecord) {
    std::streamoff at = -1;
    if (file.Open(path)) {
      ReplacingFileBuffer buffer(file);
      std::ostream os(&buffer);
      writeRecord(os);
      if (os.flush()) at = buffer.Written();
    }
    system.Log(DebugLine(label, at));
    if (at < 0) fail(file.Error());
    return at;
  };
  const std::streamoff meshBytes = write(meshFile, base + ".mesh", "meshOutFile.tellp()",
                                         [&](std::ostream& os) { WriteMesh(os, model->mesh); });
  if (meshBytes < 0) return summary;
  const std::streamoff skeletonBytes =
      write(skeletonFile, base + ".skeleton", "skeletonOutFile.tellp()",
            [&](std::ostream& os) { WriteSkeleton(os, model->skeleton); });
  if (skeletonBytes < 0) return summary;
  if (system.ErrorCount() != errorsBefore)
    return fail(input + ": the conversion reported errors (nothing written)");
  for (ReplacingFileWriter* file : {&meshFile, &skeletonFile})
    if (!file->Commit()) return fail(file->Error());
  summary.meshBytes = meshBytes;
  summary.skeletonBytes = skeletonBytes;

  // Only the files are read back; the converted records go before their copies arrive.
  model.reset();
  system.Log("reading from binary files");
  auto readBack = [&](const std::string& path, const char* label, const char* block,
                      const auto& readChecked) {
    FileReadBuffer file;
    if (!file.Open(path)) {
      fail("cannot open file for reading: " + path);
      return;
    }
    std::istream in(&file);
    const auto read = readChecked(in, path);
    system.Log(DebugLine(label, in.tellg()));
    if (!read) fail(path + ": " + block + ": " + read.error().rule);
  };
  readBack(base + ".mesh", "meshInFile.tellg()", "mesh",
           [](std::istream& is, const std::string& path) { return ReadCheckedMesh(is, path); });
  readBack(base + ".skeleton", "skeletonInFile.tellg()", "skeleton",
           [](std::istream& is, const std::string& path) {
             return ReadCheckedSkeleton(is, path, kMaxFileBones);
           });
  system.Log("files read in");
  return summary;
}

// Running out of memory on one input fails that input, in one line, and the others go on.
Summary convertGuarded(const Options& options, const std::string& input) {
  try {
    return convert(options, input);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  System::GetInstance().Error("out of memory converting " + input + " (nothing written)");
  Summary summary;
  summary.input = input;
  summary.failed = true;
  return summary;
}

std::string summaryLine(const Summary& s) {
  std::ostringstream os;
  os << s.input << ": " << (s.failed ? "FAILED, " : "") << s.vertices << " vertices, "
     << s.triangles << " triangles, " << s.bones << " bones (" << s.weightedBones
     << " with skin weights), " << s.keys << " keys, .mesh " << s.meshBytes << " bytes, .skeleton "
     << s.skeletonBytes << " bytes";
  return os.str();
}

int list(const std::string& path) {
  // A FIFO would block the read and a device never end.
  std::error_code ec;
  if (fs::exists(path, ec) && !fs::is_regular_file(path, ec)) {
    std::cout << "not a regular file: " << path << "\n";
    return 1;
  }
  if (isAssimpFormat(path)) {
    const auto text = describeAssimpFile(path);
    if (!text) {
      std::cout << path << ": " << text.error().text << "\n";
      return 1;
    }
    std::cout << *text;
    return 0;
  }
  const TextFile file(path, false);
  if (!file.opened() || file.tooLarge()) {
    std::cout << "cannot read input file: " << path << "\n";
    return 1;
  }
  const auto scene = readXScene(file.text());
  if (!scene) {
    std::cout << path << ": " << scene.error().text << "\n";
    return 1;
  }
  std::cout << describeXScene(*scene);
  return 0;
}

}  // namespace

// Standard output kept in a large buffer that the log's flush after every line does not empty:
// a conversion logs tens of thousands of lines, one system call each otherwise. Everything
// written is out before standard input is read (the wait of an error report, the final key)
// and when the program ends.
class DeferredOutput : public std::streambuf {
 public:
  explicit DeferredOutput(std::streambuf* target) : target(target) {
    setp(buffer, buffer + sizeof buffer);
  }
  ~DeferredOutput() override { drain(); }
  void drain() {
    target->sputn(pbase(), pptr() - pbase());
    target->pubsync();
    setp(buffer, buffer + sizeof buffer);
  }

 private:
  int overflow(int c) override {
    drain();
    if (c != traits_type::eof()) sputc(static_cast<char>(c));
    return traits_type::not_eof(c);
  }
  int sync() override { return 0; }  // deferred; drain() empties the buffer
  std::streambuf* target;
  char buffer[1 << 16];
};

// Standard input that first empties the deferred output, so a prompt is seen before a wait.
class DrainingInput : public std::streambuf {
 public:
  DrainingInput(std::streambuf* source, DeferredOutput& output) : source(source), output(output) {}

 private:
  int underflow() override {
    output.drain();
    const int c = source->sgetc();
    if (c == traits_type::eof()) return c;
    current = static_cast<char>(c);
    setg(&current, &current, &current + 1);
    source->sbumpc();
    return c;
  }
  std::streambuf* source;
  DeferredOutput& output;
  char current = 0;
};

int run(int argc, char** argv);

int main(int argc, char** argv) {
  EndOnOutOfMemory("meshbake");
  RemoveTemporaryFilesOnSignal();
  // The log is the program's output and can be long: no per-character sync with C stdio.
  std::ios::sync_with_stdio(false);
  DeferredOutput output(std::cout.rdbuf());
  DrainingInput input(std::cin.rdbuf(), output);
  std::streambuf* const savedOut = std::cout.rdbuf(&output);
  std::streambuf* const savedIn = std::cin.rdbuf(&input);
  const int status = run(argc, argv);
  output.drain();
  std::cout.rdbuf(savedOut);
  std::cin.rdbuf(savedIn);
  return status;
}

int run(int argc, char** argv) {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
  // The text, its tokens, the model and its read-back copy are each tens of megabytes, one
  // after the other: kept in the heap, freed blocks are reused instead of being unmapped and
  // faulted in afresh.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
  if (argc < 2) {
    System::GetInstance().Log(kUsage);
    return 0;
  }
  Options options;
  std::string error;
  if (!parseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    std::cout << "meshbake: " << error << "\n" << kHelp;
    return 2;
  }
  if (options.help) {
    std::cout << kHelp;
    return 0;
  }
  if (options.version) {
    std::cout << VersionText("meshbake") << "\n";
    return 0;
  }
  if (!options.infoFile.empty()) return info(options.infoFile);
  if (!options.listFile.empty()) return list(options.listFile);
  if (options.inputs.empty()) {
    // Options but no model: a command line that cannot be what was meant.
    System::GetInstance().Log(kUsage);
    return 2;
  }
  // One input after the other: each conversion's lines stay together in the log.
  std::vector<Summary> summaries;
  for (const std::string& input : options.inputs)
    summaries.push_back(convertGuarded(options, input));
  if (summaries.size() > 1)
    for (const Summary& s : summaries) System::GetInstance().Log("summary: " + summaryLine(s));
  std::cin.get();
  const bool failed =
      std::any_of(summaries.begin(), summaries.end(), [](const Summary& s) { return s.failed; });
  return failed ? 1 : 0;
}
