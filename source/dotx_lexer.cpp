// .x lexing: header, decompression of tzip/bzip bodies, text and binary token streams.
#include "dotx_lexer.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>

#include "dotx_text.h"

// Turns the raw bytes of a .x file into lexemes in up to three steps: the header is checked, a
// compressed body is inflated, and the body is cut up by the text or the binary lexer. The caller
// picks the steps, since the header's format and float size are only returned, not acted on here.
// The static workers fill an output and an error string and return false at the first fault; the
// public functions at the end wrap them through readInto. Both lexers emit the same kinds of
// lexeme, with names and strings as views into the body.
static bool readHeader(std::string_view file, XHeader& header, std::string& error) {
  if (file.size() < 16) {
    error = file.empty() ? "the file is empty" : "the file is too short for a .x header";
    return false;
  }
  // The four characters after "xof " are passed over unchecked; only the format and the number
  // size decide whether the file is accepted.
  if (file.substr(0, 4) != "xof ") {
    error = "no .x header (\"xof \") at the start of the file";
    return false;
  }
  header.format = std::string(file.substr(8, 4));
  const std::string_view bits = file.substr(12, 4);
  // The format code is always four characters, so the trailing blank of "txt " and "bin " is part
  // of the comparison.
  if (header.format != "txt " && header.format != "bin " && header.format != "tzip" &&
      header.format != "bzip") {
    error = "unknown .x format \"" + header.format + "\"";
    return false;
  }
  if (bits == "0032") {
    header.floatBits = 32;
  } else if (bits == "0064") {
    header.floatBits = 64;
  } else {
    error = "unknown .x number size \"" + std::string(bits) + "\"";
    return false;
  }
  return true;
}

namespace {

// Both readers put the number together byte by byte, low byte first, so neither the alignment of p
// nor the byte order of the machine matters.
uint16_t word(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t dword(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

static bool inflateInto(std::string_view file, std::string& out, std::string& error,
                        size_t maxSize) {
  const auto* p = reinterpret_cast<const unsigned char*>(file.data());
  const size_t n = file.size();
  if (n < 20) {
    error = "the compressed file ends before its size";
    return false;
  }
  const uint32_t total = dword(p + 16);
  // The announced total counts the 16 header bytes, so a smaller value cannot be right.
  if (total < 16) {
    error =
        "the compressed file announces an impossible size (" + std::to_string(total) + " bytes)";
    return false;
  }
  // Checked before the output grows, so a false size in the file cannot cause a huge allocation.
  if (total > maxSize) {
    error = "the compressed file would inflate to " + std::to_string(total) +
            " bytes, more than the " + std::to_string(maxSize) + " one input may expand to";
    return false;
  }
  // The header is copied as it stands, so the result still carries the compressed format code, and
  // out.size() can be compared directly with total.
  out.assign(file.substr(0, 16));
  // Each block is one deflate stream whose back references may reach into the blocks before
  // it (up to 32 KiB), so the output so far is handed to zlib as the dictionary.
  size_t at = 20;
  while (out.size() < total) {
    // Six bytes are the two sizes and the two signature bytes read below.
    if (at + 6 > n) {
      error = "the compressed file ends inside a block header";
      return false;
    }
    const uint16_t plain = word(p + at);
    const uint16_t packed = word(p + at + 2);
    at += 4;
    // The packed size includes the two signature bytes; less than 2 would make the subtraction for
    // avail_in wrap around.
    if (packed < 2 || at + packed > n || p[at] != 'C' || p[at + 1] != 'K') {
      error = "a compressed block is damaged (no \"CK\" signature or a wrong size)";
      return false;
    }
    if (out.size() + plain > total) {
      error = "the compressed blocks hold more than the announced size";
      return false;
    }
    z_stream z{};
    // Negative window bits select raw deflate, which has no zlib header or checksum and lets a
    // dictionary be set before the first inflate call.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
      error = "zlib could not start";
      return false;
    }
    // The 16 header bytes were never part of the deflated data and are left out. The first block
    // has 16 - 16 = 0 bytes of history; after 40000 inflated bytes it is the last 32768.
    const size_t history = std::min<size_t>(out.size() - 16, 32768);
    if (history > 0)
      inflateSetDictionary(&z, reinterpret_cast<const Bytef*>(out.data() + out.size() - history),
                           static_cast<uInt>(history));
    const size_t start = out.size();
    // Growing the string may move its storage, so next_out is taken only afterwards. The
    // dictionary is unaffected, because zlib has copied it into its own window.
    out.resize(start + plain);
    z.next_in = const_cast<Bytef*>(p + at + 2);
    z.avail_in = packed - 2u;
    z.next_out = reinterpret_cast<Bytef*>(out.data() + start);
    z.avail_out = plain;
    const int result = inflate(&z, Z_FINISH);
    const size_t produced = plain - z.avail_out;
    inflateEnd(&z);
    // Z_BUF_ERROR is accepted because zlib returns it when the output is full before the end of
    // the stream has been seen. The byte count is what decides: exactly the announced plain size
    // must have come out.
    if ((result != Z_STREAM_END && result != Z_OK && result != Z_BUF_ERROR) || produced != plain) {
      error = "a compressed block does not inflate to its announced size";
      return false;
    }
    at += packed;
  }
  return true;
}

namespace {

// Bytes from 0x80 up count as letters, which keeps UTF-8 names whole; the cast is needed because
// plain char may be signed.
bool isNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
// A sign or point starts a number only before a digit or another point, so "-.5" is a number while
// a lone "-" becomes kOther.
bool isNumberStart(char c, char next) {
  return (c >= '0' && c <= '9') ||
         ((c == '-' || c == '+' || c == '.') && ((next >= '0' && next <= '9') || next == '.'));
}

}  // namespace

// Each branch moves p forward by at least one character, which is what ends the loop. Numbers are
// tested before names, so "3ds" gives the number 3 and then the name "ds".
static bool lexTextInto(std::string_view body, std::vector<XLexeme>& out, std::string& error) {
  const char* p = body.data();
  const char* const end = p + body.size();
  // A guess of one lexeme per six characters; a denser body only makes the list grow.
  out.reserve(out.size() + body.size() / 6);
  while (p < end) {
    const char c = *p;
    const char next = p + 1 < end ? p[1] : '\0';
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++p;
    } else if (c == '#' || (c == '/' && next == '/')) {
      while (p < end && *p != '\n') ++p;
    } else if (c == '{' || c == '}') {
      out.push_back({c == '{' ? XLexeme::kOpenBrace : XLexeme::kCloseBrace, {}, 0});
      ++p;
    } else if (c == ';' || c == ',') {
      out.push_back({XLexeme::kSeparator, {}, 0});
      ++p;
    } else if (c == '<' || c == '[') {
      // GUIDs and template restrictions say nothing about the data.
      const char close = c == '<' ? '>' : ']';
      while (p < end && *p != close) ++p;
      // Without a closing bracket the skip ends at the end of the body, and that is no error.
      if (p < end) ++p;
    } else if (c == '"') {
      const char* start = ++p;
      while (p < end && *p != '"') ++p;
      if (p == end) {
        error = "a quoted string never ends";
        return false;
      }
      out.push_back({XLexeme::kString, std::string_view(start, static_cast<size_t>(p - start)), 0});
      ++p;
    } else if (isNumberStart(c, next)) {
      const char* start = p;
      ++p;
      // A sign continues the number only right after an exponent letter: "1e-5" is one number,
      // "1-2" is 1 and then -2.
      while (p < end && ((*p >= '0' && *p <= '9') || *p == '.' || *p == 'e' || *p == 'E' ||
                         ((*p == '-' || *p == '+') && (p[-1] == 'e' || p[-1] == 'E'))))
        ++p;
      out.push_back({XLexeme::kNumber,
                     {},
                     parseDouble(std::string_view(start, static_cast<size_t>(p - start)))});
    } else if (isNameStart(c)) {
      const char* start = p;
      while (p < end && isNameChar(*p)) ++p;
      out.push_back({XLexeme::kName, std::string_view(start, static_cast<size_t>(p - start)), 0});
    } else {
      out.push_back({XLexeme::kOther, std::string_view(p, 1), 0});
      ++p;
    }
  }
  return true;
}

namespace {

// Counts what the lexer would append, so that the list is allocated once at its size.
struct LexemeCount {
  size_t n = 0;
  void push_back(const XLexeme&) { ++n; }
};

// Sink needs only push_back, so the same code serves for counting and for filling, and the two
// passes cannot disagree.
template <class Sink>
bool lexBinaryInto(std::string_view body, int floatBits, Sink& out, std::string& error) {
  const auto* p = reinterpret_cast<const unsigned char*>(body.data());
  const size_t n = body.size();
  const size_t floatSize = floatBits == 64 ? 8 : 4;
  size_t at = 0;
  auto need = [&](size_t bytes) {
    // Since at never exceeds n, the subtraction cannot wrap, whereas at + bytes might. Reported
    // positions add 16 for the header, which is not part of the body.
    if (bytes <= n - at) return true;
    error = "the binary data ends inside a token at byte " + std::to_string(at + 16);
    return false;
  };
  while (at < n) {
    if (n - at < 2) {
      // A lone trailing byte is padding some exporters leave.
      break;
    }
    const uint16_t token = word(p + at);
    at += 2;
    switch (token) {
      case 1:    // name
      case 2: {  // string (its ";" or "," follows as a token of its own)
        if (!need(4)) return false;
        const uint32_t count = dword(p + at);
        at += 4;
        if (!need(count)) return false;
        const std::string_view text(body.data() + at, count);
        out.push_back({token == 1 ? XLexeme::kName : XLexeme::kString, text, 0});
        at += count;
        break;
      }
      case 3:  // integer
        if (!need(4)) return false;
        // Integers are read as unsigned, and a double holds every 32-bit value exactly.
        out.push_back({XLexeme::kNumber, {}, static_cast<double>(dword(p + at))});
        at += 4;
        break;
      case 5:  // GUID
        if (!need(16)) return false;
        at += 16;
        break;
      case 6:    // integer list
      case 7: {  // float list
        if (!need(4)) return false;
        const uint32_t count = dword(p + at);
        at += 4;
        const size_t size = token == 6 ? 4 : floatSize;
        // Dividing the bytes left avoids an overflowing product: with 10 bytes left and 4 per
        // element, at most 10 / 4 = 2 elements fit, so a count of 3 is refused.
        if (count > (n - at) / size) {
          error = "a number list runs past the end of the file at byte " + std::to_string(at + 16);
          return false;
        }
        for (uint32_t k = 0; k < count; ++k, at += size) {
          double value;
          if (token == 6) {
            value = dword(p + at);
          } else if (size == 4) {
            float f;
            // Copied bytewise because list elements may lie at any alignment.
            std::memcpy(&f, p + at, 4);
            value = f;
          } else {
            std::memcpy(&value, p + at, 8);
          }
          out.push_back({XLexeme::kNumber, {}, value});
        }
        break;
      }
      case 0x0a:
        out.push_back({XLexeme::kOpenBrace, {}, 0});
        break;
      case 0x0b:
        out.push_back({XLexeme::kCloseBrace, {}, 0});
        break;
      case 0x13:
      case 0x14:
        out.push_back({XLexeme::kSeparator, {}, 0});
        break;
      case 0x1f:
        // Gives the same name lexeme as the written word in a text body; the literal lives as long
        // as the program, so the view stays valid.
        out.push_back({XLexeme::kName, "template", 0});
        break;
      default:
        if ((token >= 0x0c && token <= 0x12) || (token >= 0x28 && token <= 0x34)) {
          out.push_back({XLexeme::kOther, {}, 0});  // template syntax: brackets and type words
          break;
        }
        // The token word has already been passed, so its place in the file is at - 2 + 16.
        error =
            "unknown binary token " + std::to_string(token) + " at byte " + std::to_string(at + 14);
        return false;
    }
  }
  return true;
}

}  // namespace

static bool lexBinary(std::string_view body, int floatBits, std::vector<XLexeme>& out,
                      std::string& error) {
  // Two passes: a file of many short lists (one per key) would otherwise grow the list, and
  // copy it, again and again.
  LexemeCount count;
  // The counting pass makes every check, so a damaged body fails before anything is allocated or
  // appended.
  if (!lexBinaryInto(body, floatBits, count, error)) return false;
  out.reserve(out.size() + count.n);
  return lexBinaryInto(body, floatBits, out, error);
}

namespace {
// The lexer's faults are of the file as a whole or name their byte in the text: no place.
template <class T, class Read>
Expected<T> readInto(const Read& read) {
  T out{};
  std::string error;
  // On failure only the error is returned; whatever was already written to out is dropped.
  if (!read(out, error)) return ReadError{"", "", error, error};
  return out;
}
}  // namespace

Expected<XHeader> readXHeader(std::string_view file) {
  return readInto<XHeader>(
      [&](XHeader& header, std::string& error) { return readHeader(file, header, error); });
}

Expected<std::string> inflateXFile(std::string_view file, size_t maxSize) {
  return readInto<std::string>(
      [&](std::string& out, std::string& error) { return inflateInto(file, out, error, maxSize); });
}

Expected<std::vector<XLexeme>> lexXText(std::string_view body) {
  return readInto<std::vector<XLexeme>>(
      [&](std::vector<XLexeme>& out, std::string& error) { return lexTextInto(body, out, error); });
}

Expected<std::vector<XLexeme>> lexXBinary(std::string_view body, int floatBits) {
  return readInto<std::vector<XLexeme>>([&](std::vector<XLexeme>& out, std::string& error) {
    return lexBinary(body, floatBits, out, error);
  });
}
