// Texts of the engine's rule reports: "file.cpp:LINE message\n" with the file named below
// the source folder, and debug lines "label = value\n".
#pragma once

#include <sstream>
#include <string>
#include <string_view>

// The path with everything up to and including the "source" folder removed.
std::string SourceFileName(std::string_view path);

// Each message carries the line number under which the engine has always reported it.
std::string RuleMessage(std::string_view file, int line, std::string_view message);

template <class T>
std::string DebugLine(std::string_view label, const T& value) {
  std::ostringstream os;
  os << label << " = " << value << '\n';
  return os.str();
}
