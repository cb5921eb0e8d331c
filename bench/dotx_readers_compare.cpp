// Side by side, the two .x readers on the exporter's layout: for each text file that layout
// takes, the model convertModel gives (the token reader) against the model the grammar reader
// gives for the same bytes and options: .mesh and .skeleton bytes, log lines in order, the
// error and the count of error reports. Prints one line per file and the first difference.
// Usage: dotx_readers_compare [--mesh-frame F] [--root-frame F] [--anim-set S] [--keep DIR] FILE...
// (--keep writes both readers' logs and files into DIR, named after each input, to diff.)
// Exit status: 0 when every file compared gives the same, 1 otherwise.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "binary_io.h"
#include "dotx_parser.h"
#include "dotx_scene.h"
#include "system.h"

namespace {

struct Outcome {
  std::string mesh, skeleton, log, error;
  long errorReports = 0;
};

template <class Convert>
Outcome run(const Convert& convert) {
  System& system = System::GetInstance();
  std::ostringstream log;
  std::istringstream noInput;
  std::ostream* output = system.Output();
  std::istream* input = system.Input();
  std::streambuf* standardOutput = std::cout.rdbuf(log.rdbuf());
  system.SetOutput(&log);
  system.SetInput(&noInput);
  const long before = system.ErrorCount();
  const DotXModel model = convert();
  Outcome o;
  o.errorReports = system.ErrorCount() - before;
  std::cout.rdbuf(standardOutput);
  system.SetOutput(output);
  system.SetInput(input);
  std::ostringstream mesh, skeleton;
  WriteMesh(mesh, model.mesh);
  WriteSkeleton(skeleton, model.skeleton);
  o.mesh = mesh.str();
  o.skeleton = skeleton.str();
  o.log = log.str();
  o.error = model.error;
  return o;
}

std::string firstLineDifference(const std::string& a, const std::string& b) {
  std::istringstream x(a), y(b);
  std::string p, q;
  for (int line = 1;; ++line) {
    const bool more = static_cast<bool>(std::getline(x, p));
    const bool moreToo = static_cast<bool>(std::getline(y, q));
    if (!more && !moreToo) return "";
    if (!more) p = "(end)";
    if (!moreToo) q = "(end)";
    if (p != q || !more || !moreToo)
      return "line " + std::to_string(line) + ": token reader \"" + p + "\", grammar reader \"" +
             q + "\"";
  }
}

std::string firstByteDifference(const std::string& a, const std::string& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  if (at == a.size() && at == b.size()) return "";
  return "byte " + std::to_string(at) + " of " + std::to_string(a.size()) + " / " +
         std::to_string(b.size());
}

}  // namespace

int main(int argc, char** argv) {
  ConvertOptions options;
  std::vector<std::string> files;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 < argc && a == "--mesh-frame") {
      options.meshFrame = argv[++i];
    } else if (i + 1 < argc && a == "--root-frame") {
      options.rootFrame = argv[++i];
    } else if (i + 1 < argc && a == "--anim-set") {
      options.animSet = argv[++i];
    } else if (i + 1 < argc && a == "--keep") {
      keep = argv[++i];
    } else {
      files.push_back(a);
    }
  }
  int same = 0, different = 0, other = 0;
  for (const std::string& file : files) {
    const std::string bytes = readFileBytes(file);
    const TokenList tokens = tokenizeFile(bytes);
    if (bytes.compare(0, 4, "xof ") == 0 && bytes.size() >= 12 &&
        bytes.compare(8, 4, "txt ") != 0) {
      ++other;
      continue;  // binary and compressed files go to the grammar reader only
    }
    if (!isExporterLayout(tokens, options)) {
      ++other;
      continue;
    }
    const Outcome tokenReader = run([&] { return convertModel(bytes, options); });
    const Outcome grammarReader = run([&] {
      const auto scene = readXScene(bytes);
      if (!scene) {
        DotXModel failed;
        failed.error = scene.error().text;
        failed.skeleton.bones.assign(1, Bone());
        failed.skeleton.boneAnimTracks.assign(1, AnimTrack());
        return failed;
      }
      return convertXScene(*scene, options);
    });
    if (!keep.empty()) {
      const std::string base = keep + "/" + file.substr(file.find_last_of('/') + 1);
      for (const auto& [suffix, o] :
           {std::pair{".token", &tokenReader}, {".grammar", &grammarReader}})
        for (const auto& [kind, text] :
             {std::pair{".log", &o->log}, {".mesh", &o->mesh}, {".skeleton", &o->skeleton}})
          std::ofstream(base + suffix + kind, std::ios::binary) << *text;
    }
    // Every part that differs, each with its first difference.
    std::string difference;
    auto note = [&](const std::string& part, const std::string& d) {
      if (!d.empty()) difference += (difference.empty() ? "" : "; ") + part + " " + d;
    };
    if (tokenReader.error != grammarReader.error)
      note("error", "\"" + tokenReader.error + "\" / \"" + grammarReader.error + "\"");
    if (tokenReader.errorReports != grammarReader.errorReports)
      note("error reports", std::to_string(tokenReader.errorReports) + " / " +
                                std::to_string(grammarReader.errorReports));
    note(".mesh", firstByteDifference(tokenReader.mesh, grammarReader.mesh));
    note(".skeleton", firstByteDifference(tokenReader.skeleton, grammarReader.skeleton));
    note("log", firstLineDifference(tokenReader.log, grammarReader.log));
    if (difference.empty()) {
      ++same;
      std::cout << "same: " << file << "\n";
    } else {
      ++different;
      std::cout << "DIFFERENT: " << file << ": " << difference << "\n";
    }
  }
  std::cout << same << " the same, " << different << " different, " << other
            << " not in the exporter's layout\n";
  return different == 0 ? 0 : 1;
}
