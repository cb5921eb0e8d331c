// Text helpers of the .x reader: C-library number semantics without the locale, and the
// pieces of one record token.
#pragma once

#include <cstddef>
#include <string_view>

// atof: leading white space, then the longest number prefix (decimal, hexadecimal, inf, nan);
// anything after it is ignored and a text that does not start with a number gives 0.
double parseDouble(std::string_view text);
// atoi: leading white space, sign and decimal digits, the rest ignored, non-number 0; values
// beyond the range saturate instead of overflowing.
long long parseInteger(std::string_view text);

// The pieces of one token cut before and after every delimiter character, delimiter pieces
// included, as the record layouts count them: "1;2;," cut at ";" is "1", ";", "2", ";", ",".
// Only the first kMaxPieces are kept (no record uses more); a piece that is not there reads as
// the empty text, so its number is 0.
class Pieces {
 public:
  static constexpr size_t kMaxPieces = 40;

  Pieces(std::string_view token, std::string_view delimiters);

  std::string_view operator[](size_t k) const {
    return k < count && k < kMaxPieces ? std::string_view(piece[k].start, piece[k].length)
                                       : std::string_view();
  }
  double number(size_t k) const { return parseDouble((*this)[k]); }
  size_t size() const { return count; }

  // Left uninitialised: a record is cut millions of times and uses few of the slots.
  struct Span {
    const char* start;
    size_t length;
  };

 private:
  Span piece[kMaxPieces];
  size_t count = 0;
};
