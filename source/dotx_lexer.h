// The lexical layer of the .x reader for every encoding of the format: the header, the
// deflate-compressed bodies ("tzip", "bzip"), and the text and binary token streams, both
// turned into one list of lexemes so that one parser reads them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "expected.h"

// One lexeme. Names and strings are views into the body they were read from, which must
// outlive them; numbers carry their value (a binary list gives one lexeme per element).
// Sixteen bytes: a number's value and a text's start share their place.
struct XLexeme {
  enum Kind : unsigned char {
    kName,
    kString,
    kNumber,
    kOpenBrace,
    kCloseBrace,
    kSeparator,
    kOther
  };
  XLexeme() : chars(nullptr) {}
  XLexeme(Kind k, std::string_view text, double value) : kind(k) {
    if (k == kNumber) {
      number = value;
    } else {
      chars = text.data();
      size = static_cast<uint32_t>(text.size());
    }
  }
  // Names and strings (without the quotes); empty for the other kinds.
  std::string_view text() const {
    return kind == kNumber ? std::string_view() : std::string_view(chars, size);
  }

  Kind kind = kOther;
  uint32_t size = 0;  // of the text
  union {
    const char* chars;  // the text's first character
    double number;      // kNumber: the value
  };
};

struct XHeader {
  std::string format;  // "txt ", "bin ", "tzip" or "bzip"
  int floatBits = 32;  // 32 or 64
};

// The 16-byte header "xof 0303txt 0032"; the error says why it is not one.
Expected<XHeader> readXHeader(std::string_view file);

// The body of a compressed file after its header: a total size, then blocks of an
// uncompressed and a compressed size and an "CK"-signed deflate stream, each block
// continuing the previous block's history. The result is the uncompressed file, header
// included. Damage of any kind gives the error; the output never grows beyond the size the
// file announces (and at most maxSize).
Expected<std::string> inflateXFile(std::string_view file, size_t maxSize);

// Lexemes of a text body: names, quoted strings, numbers, braces; ";" and "," are separators;
// GUIDs in angle brackets, "[...]" restrictions and comments ("//", "#") are passed over.
// Lexemes point into the body, which must outlive them.
Expected<std::vector<XLexeme>> lexXText(std::string_view body);

// Lexemes of a binary body (token words, names, strings, integer and float lists) with floats
// of floatBits bits. A token that runs past the end, or an unknown token, is the error.
Expected<std::vector<XLexeme>> lexXBinary(std::string_view body, int floatBits);
