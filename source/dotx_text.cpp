// Number conversion and record pieces for the .x reader.
#include "dotx_text.h"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

double parseDouble(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end && isSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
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
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end && isSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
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

Pieces::Pieces(std::string_view token, std::string_view delimiters) {
  size_t start = 0;
  for (size_t at = 0; at < token.size() && count < kMaxPieces; ++at) {
    if (delimiters.find(token[at]) == std::string_view::npos) continue;
    if (at > start) piece[count++] = token.substr(start, at - start);
    if (count < kMaxPieces) piece[count++] = token.substr(at, 1);
    start = at + 1;
  }
  if (start < token.size() && count < kMaxPieces) piece[count++] = token.substr(start);
}
