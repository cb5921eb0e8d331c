// Listing the scene files of the scene folders.
#include "scene_list.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

std::vector<std::string> ListSceneFiles(const std::vector<std::string>& folders) {
  std::set<fs::path> seen;
  std::vector<fs::path> files;
  for (const std::string& folder : folders) {
    std::error_code error;
    // With an error code the constructor does not throw: a missing folder sets error and the loop
    // is never entered.
    fs::directory_iterator it(folder, error), end;
    // A successful increment clears error, so a failure on one file skips that file and not the
    // rest of its folder.
    for (; !error && it != end; it.increment(error)) {
      const fs::path& path = it->path();
      if (path.extension() != ".json" || !it->is_regular_file(error)) continue;
      // Resolves links and dots, so scenes/a.json and ./scenes/a.json count as one file; the first
      // spelling found is listed.
      const fs::path canonical = fs::weakly_canonical(path, error);
      if (error || !seen.insert(canonical).second) continue;
      files.push_back(path);
    }
  }
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename() != b.filename() ? a.filename() < b.filename() : a < b;
  });
  std::vector<std::string> out;
  for (const fs::path& f : files) out.push_back(f.string());
  return out;
}

std::vector<std::string> SceneFolders(const std::string& startScene) {
  std::vector<std::string> folders;
  if (!startScene.empty()) {
    const fs::path parent = fs::path(startScene).parent_path();
    // A bare "a.json" has no parent path and means the working directory.
    folders.push_back(parent.empty() ? std::string(".") : parent.string());
  }
  folders.push_back("scenes");
  std::error_code error;
  // This link exists on Linux; where it cannot be read, the folder is left out.
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (!error) folders.push_back((exe.parent_path() / "scenes").string());
  return folders;
}
