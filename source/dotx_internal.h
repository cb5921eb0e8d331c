// Bounds-safe token access shared by the .x parsers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "dotx_parser.h"
#include "dotx_text.h"

// Token i, or the empty text past the end: a missing token matches no keyword and reads as 0.
inline std::string_view token(const TokenList& tokens, size_t i) {
  return i < tokens.size() ? tokens[i] : std::string_view();
}

// The count written at token countIndex for records starting at firstRecord, cut to the
// tokens that follow so that no loop runs past the end; a negative count is 0.
inline size_t countAt(const TokenList& tokens, size_t countIndex, size_t firstRecord) {
  const long long written = parseInteger(token(tokens, countIndex));
  const size_t available = firstRecord < tokens.size() ? tokens.size() - firstRecord : 0;
  if (written <= 0) return 0;
  return std::min(static_cast<size_t>(written), available);
}

// A vertex index read as a number (truncated toward zero) when it lies inside the vertex list.
inline bool vertexIndex(double value, size_t vertexCount, uint32_t& index) {
  const double truncated = std::trunc(value);
  if (NanOrBelow(truncated, 0.0) || truncated >= static_cast<double>(vertexCount)) return false;
  index = static_cast<uint32_t>(truncated);
  return true;
}

// Columns 0 to 2 scaled to unit length, their row-3 element 0, the translation kept. A column
// of zero length (a degenerate export) stays zero instead of turning into non-numbers.
inline void orthonormalizeColumns(Matrix& m) {
  for (int c = 0; c < 3; ++c) {
    Vector column = m.GetColumn(c);
    const float length = Length(column);
    if (length > 0 && std::isfinite(length)) column = column * (1.0f / length);
    m.SetColumn(c, column);
  }
}

// The determinant of the upper 3x3: negative for a transform that mirrors.
inline float determinant3(const Matrix& a) {
  return a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) -
         a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) +
         a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
}

// The unit quaternion of q, or q unchanged when it has no length to divide by.
inline Quaternion normalizedOrKept(const Quaternion& q) {
  const float length = q.Length();
  return length > 0 && std::isfinite(length) ? q * (1.0f / length) : q;
}

// The exporter-layout conversion of tokens already cut.
DotXModel convertDotXTokens(const TokenList& tokens, const std::string& meshFrame,
                            const std::string& rootFrame, const std::string& animSet,
                            const TrackTiming& timing);

// The reports of the reader's rules. They name dotx_parser.cpp, the reader's home, whichever
// of its files found the fault, each with its own line there.
enum class ReaderReport { kNormalCount, kTexCoordCount, kColorCount, kUnmatchedFrame };
std::string readerReport(ReaderReport which);

// Runs body(begin, end) over [0, n) in a few contiguous ranges on worker threads when n is
// large enough to pay for them (each range is written by one thread, so the result is the
// same as one pass); small lists run inline.
void parallelRanges(size_t n, const std::function<void(size_t, size_t)>& body);

// Whether the text holds the character; a large text is looked through in parts side by side.
bool containsChar(std::string_view text, char c);

// Maps the pages of a large buffer that is about to be written whole (tens of megabytes of
// tokens and triangles) in one system call instead of one page fault per page, split across
// a few threads when there are tens of megabytes. Only a
// request: nothing changes where the system cannot do it. (Huge pages were asked for here
// once: after other work had used the memory, backing them cost more kernel time than the
// faults they saved, 0.38 s against 0.24 s for a 48 MB export.)
void prefaultPages(const void* start, size_t bytes);
