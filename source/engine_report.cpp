/*
 * Builds report texts from a path, a line number and a message, cutting the path after its last
 * source folder: "/a/source/x.cpp" at 77 gives "x.cpp:77 ...".
 */
#include "engine_report.h"

std::string SourceFileName(std::string_view path) {
  for (std::string_view marker : {"source/", "source\\"}) {
    const size_t at = path.rfind(marker);
    if (at != std::string_view::npos) return std::string(path.substr(at + marker.size()));
  }
  return std::string(path);
}

std::string RuleMessage(std::string_view file, int line, std::string_view message) {
  std::string text = SourceFileName(file);
  text += ':';
  text += std::to_string(line);
  text += ' ';
  text += message;
  text += '\n';
  return text;
}
