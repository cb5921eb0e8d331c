// meshbake: converts a skinned, animated .x model into .mesh and .skeleton files beside it and
// reads both back; --info summarises and checks a converted file.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

#include "binary_io.h"
#include "dotx_parser.h"
#include "engine_report.h"
#include "model_files.h"
#include "system.h"

namespace {

const char* const kUsage = "Usage: meshbake <filename>";

const char* const kHelp =
    "Usage: meshbake [options] FILE.x\n"
    "       meshbake --info FILE.mesh|FILE.skeleton\n"
    "\n"
    "Converts the skinned mesh and the bone tree of a DirectX text model into FILE.mesh and\n"
    "FILE.skeleton beside it (the name up to its last dot), reads both back and reports the\n"
    "stream positions, then waits for one character on standard input.\n"
    "\n"
    "  --mesh-frame NAME  top-level frame holding the skinned mesh (default Box01)\n"
    "  --root-frame NAME  top-level frame at the root of the bone tree (default Dummy01)\n"
    "  --anim-set NAME    animation set that gives the bone tracks (default Anim-1)\n"
    "  --info FILE        print a summary of a .mesh or .skeleton file and check it; exits 1\n"
    "                     at the first inconsistency\n"
    "  --help             this text\n"
    "\n"
    "Exit status: 1 when a file could not be opened or written (or --info found a fault),\n"
    "otherwise 0.\n";

struct Options {
  std::string input;
  std::string meshFrame = "Box01";
  std::string rootFrame = "Dummy01";
  std::string animSet = "Anim-1";
  std::string infoFile;
  bool help = false;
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
    } else if (arg == "--info") {
      if (!value(options.infoFile)) return false;
    } else if (arg == "--mesh-frame") {
      if (!value(options.meshFrame)) return false;
    } else if (arg == "--root-frame") {
      if (!value(options.rootFrame)) return false;
    } else if (arg == "--anim-set") {
      if (!value(options.animSet)) return false;
    } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      error = "unknown option: " + arg;
      return false;
    } else if (options.input.empty()) {
      options.input = arg;
    } else {
      error = "more than one input file: " + arg;
      return false;
    }
  }
  return true;
}

// Files of tens of megabytes move in few system calls with a buffer this size.
constexpr size_t kFileBuffer = 1 << 20;

// A directory is no file to read, though it opens as a stream.
bool openForReading(const std::string& path, std::ifstream& in, std::vector<char>& buffer) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return false;
  buffer.resize(kFileBuffer);
  in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  in.open(path, std::ios::in | std::ios::binary);
  return in.is_open();
}

int infoMesh(std::istream& in, const std::string& path) {
  Mesh mesh;
  const std::string fault = ReadCheckedMesh(in, mesh);
  std::cout << "mesh file: " << path << "\n";
  WriteMeshSummary(std::cout, mesh);
  if (!fault.empty()) {
    std::cout << "inconsistent: " << fault << "\n";
    return 1;
  }
  std::cout << "consistent\n";
  return 0;
}

int infoSkeleton(std::istream& in, const std::string& path) {
  Skeleton skeleton;
  const std::string fault = ReadCheckedSkeleton(in, skeleton);
  std::cout << "skeleton file: " << path << "\n";
  WriteSkeletonSummary(std::cout, skeleton);
  if (!fault.empty()) {
    std::cout << "inconsistent: " << fault << "\n";
    return 1;
  }
  // The tree is walked only once it is known to be one.
  WriteBoneTree(std::cout, skeleton);
  std::cout << "consistent\n";
  return 0;
}

int info(const std::string& path) {
  std::ifstream in;
  std::vector<char> buffer;
  if (!openForReading(path, in, buffer)) {
    std::cout << "cannot open input file: " << path << "\n";
    return 1;
  }
  auto endsWith = [&](const std::string& ext) {
    return path.size() >= ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0;
  };
  if (endsWith(".mesh")) return infoMesh(in, path);
  if (endsWith(".skeleton")) return infoSkeleton(in, path);
  std::cout << "not a .mesh or .skeleton file: " << path << "\n";
  return 1;
}

int convert(const Options& options) {
  System& system = System::GetInstance();
  bool failed = false;
  auto fail = [&](const std::string& what, const std::string& path) {
    system.Error(what + ": " + path);
    failed = true;
  };

  const std::string base = baseName(options.input);
  auto model = std::make_unique<DotXModel>(
      loadDotX(options.input, options.meshFrame, options.rootFrame, options.animSet));
  if (!model->inputOpened) fail("cannot open input file", options.input);
  system.Log("model and skeleton loaded");
  system.Log("writing to binary files");

  // A file that cannot be opened is reported once in plain words; its writer or reader is not
  // run on the failed stream, which would only add one report per field.
  auto write = [&](const std::string& path, const char* label, const auto& writeRecord) {
    std::vector<char> buffer(kFileBuffer);
    std::ofstream out;
    out.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    out.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out) {
      fail("cannot create output file", path);
    } else {
      writeRecord(out);
      out.flush();
      if (!out) fail("cannot write output file", path);
    }
    system.Log(DebugLine(label, out.tellp()));
  };
  write(base + ".mesh", "meshOutFile.tellp()", [&](std::ostream& os) { WriteMesh(os, model->mesh); });
  write(base + ".skeleton", "skeletonOutFile.tellp()",
        [&](std::ostream& os) { WriteSkeleton(os, model->skeleton); });

  // Only the files are read back; the converted records go before their copies arrive.
  model.reset();
  system.Log("reading from binary files");
  auto read = [&](const std::string& path, const char* label, const auto& readRecord) {
    std::ifstream in;
    std::vector<char> buffer;
    if (!openForReading(path, in, buffer)) fail("cannot open file for reading", path);
    else readRecord(in);
    system.Log(DebugLine(label, in.tellg()));
  };
  read(base + ".mesh", "meshInFile.tellg()", [](std::istream& is) { ReadMesh(is); });
  read(base + ".skeleton", "skeletonInFile.tellg()", [](std::istream& is) { ReadSkeleton(is); });
  system.Log("files read in");

  std::cin.get();
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The log is the program's output and can be long: no per-character sync with C stdio.
  std::ios::sync_with_stdio(false);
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
    return 1;
  }
  if (options.help) {
    std::cout << kHelp;
    return 0;
  }
  if (!options.infoFile.empty()) return info(options.infoFile);
  if (options.input.empty()) {
    System::GetInstance().Log(kUsage);
    return 0;
  }
  return convert(options);
}
