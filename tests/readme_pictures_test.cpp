// The README's pictures and the script that makes them (scripts/make-pictures.sh): every
// picture the README shows has a recipe there, every recipe makes a picture the README shows,
// and each of its commands is printed in the README as it is run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "process_util.h"

namespace {

const std::filesystem::path kRoot = std::filesystem::path(SCENES_DIR).parent_path();

// Lines joined where a backslash ends one, and every run of blanks made one space.
std::string normalised(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
      c = ' ';
      ++i;
    }
    if (c == '\t') c = ' ';
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

// The docs/*.png pictures the text shows: "](docs/NAME.png)".
std::set<std::string> shownPictures(const std::string& text) {
  std::set<std::string> pictures;
  const std::string key = "](docs/";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const size_t end = text.find(')', at);
    if (end != std::string::npos)
      pictures.insert(text.substr(at + key.size(), end - at - key.size()));
  }
  return pictures;
}

}  // namespace

TEST(ReadmePictures, EachPictureIsMadeWithTheCommandsTheReadmePrints) {
  std::ifstream in(kRoot / "README.md");
  ASSERT_TRUE(in) << kRoot / "README.md";
  const std::string readme = normalised(
      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  const ProcessResult list =
      RunProcess("bash " + (kRoot / "scripts" / "make-pictures.sh").string() + " --list");
  ASSERT_EQ(list.status, 0) << list.output;

  std::map<std::string, std::vector<std::string>> recipes;
  for (const std::string& line : list.Lines()) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    recipes[line.substr(0, tab)].push_back(normalised(line.substr(tab + 1)));
  }
  const std::set<std::string> shown = shownPictures(readme);
  ASSERT_FALSE(shown.empty());
  for (const std::string& picture : shown)
    EXPECT_EQ(recipes.count(picture), 1u) << "no recipe for docs/" << picture;
  for (const auto& [picture, commands] : recipes) {
    EXPECT_EQ(shown.count(picture), 1u) << "docs/" << picture << " is made but not shown";
    ASSERT_FALSE(commands.empty());
    EXPECT_NE(commands.back().find("--screenshot docs/" + picture), std::string::npos)
        << "the last command of docs/" << picture << " writes another file: " << commands.back();
    for (const std::string& command : commands)
      EXPECT_NE(readme.find(command), std::string::npos)
          << "the README does not print this command of docs/" << picture << ":\n"
          << command;
  }
}
