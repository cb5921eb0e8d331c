// Texts of the engine's rule reports: "file.cpp:LINE message\n" with the file named below
// the source folder, and debug lines "label = value\n".
#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

// The path with everything up to and including the "source" folder removed.
std::string SourceFileName(std::string_view path);

// Each message carries the line number under which the engine has always reported it.
std::string RuleMessage(std::string_view file, int line, std::string_view message);

struct Vector;
struct Quaternion;

// The text a fresh stream gives for the value: numbers in the default format (six significant
// digits), vectors and quaternions in their own text forms (math3d.h). The converter writes tens
// of thousands of these lines, so the common kinds are composed without a stream.
void AppendNumber(std::string& out, double value);
void AppendText(std::string& out, const Vector& v);
void AppendText(std::string& out, const Quaternion& q);

template <class T>
std::string DebugLine(std::string_view label, const T& value) {
  if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
    std::string line(label);
    line += " = ";
    AppendNumber(line, value);
    line += '\n';
    return line;
  } else if constexpr (std::is_same_v<T, Vector> || std::is_same_v<T, Quaternion>) {
    std::string line(label);
    line += " = ";
    AppendText(line, value);
    line += '\n';
    return line;
  } else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, long> ||
                       std::is_same_v<T, long long> || std::is_same_v<T, unsigned> ||
                       std::is_same_v<T, unsigned long> || std::is_same_v<T, unsigned long long>) {
    std::string line(label);
    line += " = ";
    line += std::to_string(value);
    line += '\n';
    return line;
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    std::string line(label);
    line += " = ";
    line += std::string_view(value);
    line += '\n';
    return line;
  } else {
    std::ostringstream os;
    os << label << " = " << value << '\n';
    return os.str();
  }
}
