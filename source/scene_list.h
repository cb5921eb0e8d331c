// The scene files a user can pick from: the JSON files of a few folders.
#pragma once

#include <string>
#include <vector>

// Every regular "*.json" file directly in the folders, each file once (a folder given twice,
// or by two spellings, adds nothing), sorted by file name and then by path. Folders that do
// not exist or cannot be read are skipped.
std::vector<std::string> ListSceneFiles(const std::vector<std::string>& folders);

// Where physdemo looks for scenes: the folder of the scene it started with (if any),
// "scenes" in the working directory, and "scenes" beside the executable.
std::vector<std::string> SceneFolders(const std::string& startScene);
