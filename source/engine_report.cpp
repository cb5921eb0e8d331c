/*
 * Composes report and debug text by appending to strings, with std::to_chars formatting the
 * floating-point values independently of the locale. The quaternion form ends with the vector
 * form.
 */
#include "engine_report.h"

#include <charconv>

#include "math3d.h"

std::string SourceFileName(std::string_view path) {
  // The last match wins: "a/source/b/source/x.cpp" gives "x.cpp". Backslashes are tried only when
  // no "source/" occurs.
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

void AppendNumber(std::string& out, double value) {
  // As printf's "%g" of six digits, which is what a stream's default format is.
  char text[32];
  const auto end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6).ptr;
  out.append(text, end);
}

namespace {

// One element of the vector and quaternion forms: printf's "%+.4f".
void appendFixedSigned(std::string& out, float value) {
  // Slot 0 stays free for a plus sign; the largest float takes 45 characters with its minus, so
  // the conversion fits.
  char text[64];
  char* const end = std::to_chars(text + 1, text + sizeof text, static_cast<double>(value),
                                  std::chars_format::fixed, 4)
                        .ptr;
  const char* start = text + 1;
  // to_chars writes only a minus: 1.5 becomes "+1.5000", while -0.0 stays "-0.0000".
  if (text[1] != '-') {
    text[0] = '+';
    start = text;
  }
  out.append(start, static_cast<size_t>(end - start));
}

}  // namespace

void AppendText(std::string& out, const Vector& v) {
  for (float x : {v.x, v.y, v.z, v.w}) {
    appendFixedSigned(out, x);
    out += ' ';
  }
  // DebugLine adds its own newline after this one, leaving an empty line.
  out += '\n';  // the form ends its line
}

void AppendText(std::string& out, const Quaternion& q) {
  appendFixedSigned(out, q.s);
  out += ", ";
  AppendText(out, q.v);
}
