// The .x reader's text layer: file reading, cutting at delimiters, record pieces, number
// conversion and block skipping.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dotx_parser.h"
#include "dotx_text.h"

namespace {

// Copies the tokens into owned strings, so that a TokenList can be compared with the vector of
// strings that stripDelimiters returns.
std::vector<std::string> strings(const TokenList& tokens) {
  return std::vector<std::string>(tokens.begin(), tokens.end());
}

// Collects the pieces, delimiters included, for comparison with tokenize. Pieces stops at
// kMaxPieces, so this equals the full cut only for a token with no more pieces than that.
std::vector<std::string> piecesOf(std::string_view token, std::string_view delimiters) {
  const Pieces p(token, delimiters);
  std::vector<std::string> out;
  for (size_t k = 0; k < p.size(); ++k) out.emplace_back(p[k]);
  return out;
}

// The pick includes both ends, hence the minus one. An empty alphabet would wrap that bound
// around, so callers must pass at least one character. A length of 0 gives the empty string.
std::string randomText(std::mt19937& rng, size_t length, std::string_view alphabet) {
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string s;
  for (size_t k = 0; k < length; ++k) s += alphabet[pick(rng)];
  return s;
}

}  // namespace

TEST(DotXTokens, CutsBeforeAndAfterEveryDelimiter) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    V delimiters;
    V pieces;
  };
  // Delimiters stay in the result as pieces of their own, and joining the pieces gives the text
  // back. In the first case only ";" cuts, so the last "," is an ordinary piece.
  const Case cases[] = {
      {"1.0;2.0;3.0;,", {";"}, {"1.0", ";", "2.0", ";", "3.0", ";", ","}},
      {"3;0,1,2;,", {","}, {"3;0", ",", "1", ",", "2;", ","}},
      {";;a;", {";"}, {";", ";", "a", ";"}},  // adjacent and end delimiters give no empty piece
      {"", {";"}, {}},
      {"abc", {";"}, {"abc"}},
      {"a;b,c", {",", ";"}, {"a", ";", "b", ",", "c"}},
      {"x::y:", {"::"}, {"x", "::", "y:"}},
      {"a::::b", {"::"}, {"a", "::", "::", "b"}},
      {"ab", {""}, {"ab"}},  // an empty delimiter cuts nothing
  };
  for (const Case& c : cases) EXPECT_EQ(tokenize(c.text, c.delimiters), c.pieces) << c.text;
  // Stripping takes out the pieces that equal a delimiter: of the seven pieces the three ";" go
  // and four stay, the "," among them.
  EXPECT_EQ(stripDelimiters(tokenize("1.0;2.0;3.0;,", {";"}), {";"}),
            (V{"1.0", "2.0", "3.0", ","}));
}

TEST(DotXTokens, FileTokensAreTheRunsBetweenBlanksTabsAndLineFeeds) {
  const std::string fiveLines =
      "Frame Box01 {\n FrameTransformMatrix {\n"
      "  1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0;;\n }\n}\n";
  // Frame, Box01, "{", FrameTransformMatrix, "{", the matrix, "}" and "}" make eight. The whole
  // matrix is one token, because no blank stands between its numbers.
  EXPECT_EQ(tokenizeFile(fiveLines).size(), 8u);

  // The one-pass cutter and record splitter agree with the general cut-position definition.
  std::mt19937 rng(7);
  // The lengths run from 0 to 39, so the empty text is covered and no text can have more than 39
  // pieces. The fixed seed makes a failure repeatable.
  for (int round = 0; round < 300; ++round) {
    const std::string text = randomText(rng, round % 40, " \t\n\ra;,{}\"1");
    // The alphabet holds a carriage return, which is no separator here: both ways must leave it
    // inside its token.
    EXPECT_EQ(strings(tokenizeFile(text)),
              stripDelimiters(tokenize(text, {" ", "\t", "\n"}), {" ", "\t", "\n"}))
        << text;
    EXPECT_EQ(piecesOf(text, ",;"), tokenize(text, {",", ";"})) << text;
  }
}

TEST(DotXTokens, PiecesPastTheEndReadAsZero) {
  const Pieces p("1.5;2", ";");
  // The pieces are "1.5", ";" and "2", so the second number has index 2, not 1. Delimiters count
  // when a record is addressed by index.
  EXPECT_EQ(p.size(), 3u);
  EXPECT_EQ(p.number(2), 2.0);
  EXPECT_EQ(p[3], "");
  EXPECT_EQ(p.number(40), 0.0);
  // Long tokens keep their first pieces exactly.
  std::string many;
  // Sixty numbers with a comma after each would be 120 pieces, more than are kept. Number k is
  // piece 2k, so piece 38 is 19.
  for (int k = 0; k < 60; ++k) many += std::to_string(k) + ",";
  const Pieces q(many, ",");
  EXPECT_EQ(q.size(), Pieces::kMaxPieces);
  EXPECT_EQ(q.number(38), 19.0);
}

TEST(DotXTokens, NumbersFollowTheCLibrary) {
  const char* texts[] = {"1.0;",
                         "-2.5e3,",
                         "abc",
                         "",
                         "+-1",
                         " 7",
                         "\t-3;",
                         "0x1p4",
                         "0x",
                         "1e999",
                         "-1e999",
                         "1e-400",
                         ".5",
                         "-.5;",
                         "inf",
                         "-nan",
                         "1e",
                         "3;0",
                         "2;",
                         "+4.25",
                         "007",
                         "1.5e+2",
                         "-",
                         "9999999999",
                         "12abc",
                         "1,5",
                         "e5",
                         ".",
                         "0.1",
                         "2.5E-3",
                         "123456789012345678",
                         "1.0000000000000002",
                         "0.3333333",
                         "-0.0",
                         "0X1A",
                         "99999999999999.9",
                         "1.7976931348623157e308",
                         "4e-320"};
  for (const char* t : texts) {
    // atof is the reference, so malformed texts need no expected values written out: whatever
    // prefix it accepts, parseDouble must accept too.
    const double want = std::atof(t);
    const double got = parseDouble(t);
    // NaN compares unequal to itself, so it needs its own check. The equality below treats 0.0 and
    // -0.0 as the same, so the sign of a zero is not tested.
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << t;
    } else {
      EXPECT_EQ(got, want) << t;
    }
  }
  // These values stay within int, because atoi has no defined result beyond it. The larger ones
  // are therefore checked against fixed limits below.
  const char* integers[] = {"8;", "-12,", "+3", " 42", "x", "", "3.9", "-", "2147483647", "00"};
  for (const char* t : integers) EXPECT_EQ(parseInteger(t), std::atoi(t)) << t;
  // Beyond the range the value saturates instead of overflowing.
  EXPECT_EQ(parseInteger("99999999999999999999999"), std::numeric_limits<long long>::max());
  // The negative limit is the negated maximum, which is one above the smallest long long.
  EXPECT_EQ(parseInteger("-99999999999999999999999"), -std::numeric_limits<long long>::max());
}

TEST(DotXTokens, ReadTextFileDropsCarriageReturnsBeforeLineFeeds) {
  // The process id keeps test processes that run at the same time from writing each other's files.
  const std::string stem = testing::TempDir() + "dotx_" + std::to_string(getpid());
  const std::string path = stem + "_crlf.x";
  {
    // Binary mode writes the bytes as given, and the inner scope closes the stream, so the file is
    // complete before it is read.
    std::ofstream out(path, std::ios::binary);
    out << "a\r\nb\rc\r\n\r";
  }
  bool opened = false;
  // Only a carriage return directly before a line feed goes. The one between b and c and the one
  // at the very end stay.
  EXPECT_EQ(readTextFile(path, &opened), "a\nb\rc\n\r");
  EXPECT_TRUE(opened);
  EXPECT_EQ(readTextFile(path + ".missing", &opened), "");
  EXPECT_FALSE(opened);
  EXPECT_EQ(readTextFile(testing::TempDir(), &opened), "");  // a directory is no text
  EXPECT_FALSE(opened);

  // The mapped text is the same text, whether the file needs carriage returns dropped or not.
  const std::string plain = stem + "_plain.x";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the loop opens it.
  std::ofstream(plain, std::ios::binary) << "Frame A {\n}\n";
  for (const std::string& p : {path, plain}) {
    const TextFile file(p);
    EXPECT_TRUE(file.opened()) << p;
    EXPECT_EQ(file.text(), readTextFile(p)) << p;
  }
  for (const std::string& p : {path + ".missing", testing::TempDir()}) {
    const TextFile file(p);
    EXPECT_FALSE(file.opened()) << p;
    EXPECT_EQ(file.text(), "") << p;
  }
}

TEST(DotXTokens, SkipBlockFindsTheClosingBrace) {
  const std::string text = "{ a { b { } } c } d }";
  const TokenList t = tokenizeFile(text);
  struct Case {
    size_t from;
    size_t expected;
  };
  // From the "{" or from the first token inside, which is stepped over uncounted.
  const Case cases[] = {{0, 8}, {1, 8}, {2, 6}, {4, 5}, {5, 5}, {9, 10}};
  // The tokens are numbered from 0. From 0 the inner blocks 2 to 6 and 4 to 5 are passed and the
  // brace at 8 matches. Starting on a closing brace, as from 5, returns that same index.
  for (const Case& c : cases) EXPECT_EQ(skipBlock(t, c.from), c.expected) << c.from;
  const TokenList open = tokenizeFile("{ a { b");
  // An unclosed block gives the token count, one past the last index, and so does a start beyond
  // the end. Callers must compare with size() before they use the result as an index.
  EXPECT_EQ(skipBlock(open, 0), open.size());
  EXPECT_EQ(skipBlock(open, 99), open.size());
}

TEST(DotXText, AnEndlessInputStopsAtTheSizeLimit) {
  bool opened = false, tooLarge = false;
  const std::string text = readFileBytes("/dev/zero", &opened, &tooLarge, 1 << 20);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(tooLarge);
  // Past the limit of 1 MiB the bytes already read are not handed out: the text is empty although
  // the file did open.
  EXPECT_TRUE(text.empty());
  // A regular file within the limit reads whole.
  tooLarge = true;
  EXPECT_FALSE(
      readFileBytes(std::string(TEST_DATA_DIR) + "/skinned_box.x", &opened, &tooLarge, 1 << 20)
          .empty());
  // The flag was set to true before the call, so this also shows that a successful read resets it.
  EXPECT_FALSE(tooLarge);
}

TEST(DotXTokens, ALargeTextCutIntoPartsGivesTheTokensOfOnePass) {
  // Above a few megabytes the text is tokenised in parts side by side.
  std::mt19937 random(7);
  const char separators[] = {' ', '\t', '\n'};
  std::string text;
  std::vector<std::string> expected;
  // 20 MiB is well above the size at which the text is cut into parts, so part borders fall inside
  // tokens as well as between them.
  while (text.size() < (size_t{20} << 20)) {
    std::string token(1 + random() % 70, 'a');
    // The characters run from "!" to "z", which leaves out the three separators. A token therefore
    // cannot split by itself.
    for (char& c : token) c = static_cast<char>('!' + random() % 90);
    expected.push_back(token);
    text += token;
    // One to three separators follow each token: at least one, so that neighbours never merge, and
    // sometimes a run, which must not yield empty tokens.
    for (unsigned k = 0, n = 1 + random() % 3; k < n; ++k) text += separators[random() % 3];
  }
  const TokenList tokens = tokenizeFile(text);
  ASSERT_EQ(tokens.size(), expected.size());
  for (size_t k = 0; k < tokens.size(); ++k) ASSERT_EQ(tokens[k], expected[k]) << k;
}
