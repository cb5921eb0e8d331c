// Number conversion and record pieces for the .x reader.
#include "dotx_text.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What atof and atoi skip before the number: white space, then one optional sign.
const char* skipSpaceAndSign(const char* p, const char* end, bool& negative) {
  while (p < end && isSpace(*p)) ++p;
  negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  return p;
}

// Plain decimals ("-1.250000", "42") with at most 15 digits and no exponent: the digits are an
// exact double and so is the power of ten, and one division of exact values rounds exactly as
// the C library does. Returns false for everything else.
bool parsePlainDecimal(const char* p, const char* end, double& value) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  uint64_t digits = 0;
  int count = 0;
  int fraction = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p, ++count) digits = digits * 10 + (*p - '0');
  if (p < end && *p == '.') {
    for (++p; p < end && *p >= '0' && *p <= '9'; ++p, ++count, ++fraction)
      digits = digits * 10 + (*p - '0');
  }
  if (count == 0 || count > 15) return false;
  if (p < end && (*p == 'e' || *p == 'E' || *p == 'x' || *p == 'X')) return false;
  value = static_cast<double>(digits) / kPowers[fraction];
  return true;
}

}  // namespace

double parseDouble(std::string_view text) {
  const char* const end = text.data() + text.size();
  bool negative;
  const char* p = skipSpaceAndSign(text.data(), end, negative);
  double plain;
  if (parsePlainDecimal(p, end, plain)) return negative ? -plain : plain;
  // from_chars takes its own minus sign: a second sign is no number, as for atof.
  if (p == end || *p == '+' || *p == '-') return 0.0;
  const bool hex = end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
  double value = 0.0;
  const auto result = hex ? std::from_chars_result{p, std::errc::result_out_of_range}
                          : std::from_chars(p, end, value, std::chars_format::general);
  if (result.ec == std::errc::invalid_argument) return 0.0;
  if (result.ec == std::errc::result_out_of_range) {
    // Rare: hexadecimal numbers and values beyond the double range go through the C library,
    // which knows the prefix and gives infinity or the nearest tiny value.
    const std::string copy(p, end);
    value = std::strtod(copy.c_str(), nullptr);
  }
  return negative ? -value : value;
}

long long parseInteger(std::string_view text) {
  const char* const end = text.data() + text.size();
  bool negative;
  const char* p = skipSpaceAndSign(text.data(), end, negative);
  constexpr long long kMax = std::numeric_limits<long long>::max();
  long long value = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    const int digit = *p - '0';
    if (value > (kMax - digit) / 10) {
      value = kMax;
      break;
    }
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

namespace {

template <class IsDelimiter>
size_t cutPieces(std::string_view token, IsDelimiter isDelimiter, Pieces::Span* piece) {
  size_t count = 0;
  const char* start = token.data();
  const char* const end = start + token.size();
  for (const char* p = start; p < end; ++p) {
    if (!isDelimiter(*p)) continue;
    if (p > start) {
      piece[count++] = {start, static_cast<size_t>(p - start)};
      if (count == Pieces::kMaxPieces) return count;
    }
    piece[count++] = {p, 1};
    if (count == Pieces::kMaxPieces) return count;
    start = p + 1;
  }
  if (start < end) piece[count++] = {start, static_cast<size_t>(end - start)};
  return count;
}

}  // namespace

Pieces::Pieces(std::string_view token, std::string_view delimiters) {
  // Records are cut at one or two characters; the general case is there for completeness.
  if (delimiters.size() == 1) {
    const char a = delimiters[0];
    count = cutPieces(
        token, [a](char c) { return c == a; }, piece);
  } else if (delimiters.size() == 2) {
    const char a = delimiters[0], b = delimiters[1];
    count = cutPieces(
        token, [a, b](char c) { return c == a || c == b; }, piece);
  } else {
    count = cutPieces(
        token, [delimiters](char c) { return delimiters.find(c) != std::string_view::npos; },
        piece);
  }
}
