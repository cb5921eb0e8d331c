// Parses a .x fixture with standard output captured, so that the counts the mesh parser
// prints and the log lines can be checked in the order they were written.
#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "dotx_parser.h"
#include "system.h"

class CapturedStdout {
 public:
  CapturedStdout() : saved(std::cout.rdbuf(out.rdbuf())) {
    System::GetInstance().SetOutput(&std::cout);
    System::GetInstance().SetInput(&in);
  }
  ~CapturedStdout() {
    std::cout.rdbuf(saved);
    System::GetInstance().SetInput(&std::cin);
  }
  std::string Text() const { return out.str(); }
  // The lines, empty ones left out.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream is(out.str());
    for (std::string line; std::getline(is, line);)
      if (!line.empty()) lines.push_back(line);
    return lines;
  }
  size_t Count(const std::string& part) const {
    const std::string text = out.str();
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

 private:
  std::ostringstream out;
  std::istringstream in;
  std::streambuf* saved;
};

inline std::string fixturePath(const std::string& name) {
  return std::string(TEST_DATA_DIR) + "/dotx/" + name;
}

// The text outlives the tokens that point into it.
struct ParsedFixture {
  explicit ParsedFixture(const std::string& name) : text(readTextFile(fixturePath(name))) {
    tokens = tokenizeFile(text);
    file = parseDotX(tokens);
  }
  std::string text;
  TokenList tokens;
  DotXFile file;
};

// Position of the first line containing part at or after from, or -1.
inline int lineIndex(const std::vector<std::string>& lines, const std::string& part, int from = 0) {
  for (int k = from; k < static_cast<int>(lines.size()); ++k)
    if (lines[k].find(part) != std::string::npos) return k;
  return -1;
}
