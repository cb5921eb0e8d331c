// The scene files offered by the panel: the JSON files of the scene folders, each once, in
// name order.
#include "scene_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(SceneList, JsonFilesOfEveryFolderOnceInNameOrder) {
  const fs::path root = fs::temp_directory_path() / ("scene_list_" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "one" / "folder.json");  // a folder, not a file
  fs::create_directories(root / "two");
  for (const char* name :
       {"one/b.json", "one/a.json", "one/notes.txt", "one/c.json.bak", "two/a.json", "two/d.JSON"})
    std::ofstream(root / name) << "{}";
  const std::string one = (root / "one").string(), two = (root / "two").string();
  const std::vector<std::string> expected = {one + "/a.json", two + "/a.json", one + "/b.json"};
  // The first folder a second time, by another spelling, and a folder that does not exist.
  EXPECT_EQ(ListSceneFiles(
                {one, (root / "two" / ".." / "one").string(), two, (root / "missing").string()}),
            expected);
  EXPECT_TRUE(ListSceneFiles({}).empty());
  fs::remove_all(root);
}
