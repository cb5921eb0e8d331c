// PackedText: a string kept in place in a few words while it is short, on the heap beyond.
// ShortText (23 characters in place) holds an event's names, and the smaller form (15) its
// parameter names and texts. Events travel by the thousand a frame: a text in place copies as
// its words and compares as its words, without a library call.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

// The packed form: the characters, zero bytes after them and the length in the last byte; or,
// for a text too long to fit, the address of a heap copy and its length (names and labels: it
// fits in 32 bits), with the last byte kSpilled. Two texts that fit are equal exactly when
// their words are. A TextWords value does not own its heap copy: PackedText does, and so does
// whoever calls Own and Release directly.
template <std::size_t N>
struct TextWords {
  static_assert(N >= 2, "a text on the heap needs a word for its address and one for its length");
  static constexpr std::size_t kInPlace = 8 * N - 1;
  static constexpr unsigned char kSpilled = 0xff;

  // Bytes, read and written a word at a time: no alignment of its own, so that records can
  // pack a text beside values of smaller alignment.
  unsigned char b[8 * N] = {};

  std::uint64_t word(std::size_t i) const {
    std::uint64_t v;
    std::memcpy(&v, b + 8 * i, 8);
    return v;
  }
  bool operator==(const TextWords& o) const {
    std::uint64_t diff = 0;
    for (std::size_t i = 0; i < N; ++i) diff |= word(i) ^ o.word(i);
    return diff == 0;
  }
  unsigned char tag() const { return b[8 * N - 1]; }
  bool spilled() const { return tag() == kSpilled; }
  std::size_t size() const { return spilled() ? heapLength() : tag(); }
  std::string_view view() const {
    if (spilled()) return {heapChars(), heapLength()};
    return {reinterpret_cast<const char*>(b), tag()};
  }

  // Packs a text that fits. Loads of fixed size that overlap as the length needs, joined in
  // registers and stored a word at a time: no library call, and a word read back at once is
  // forwarded from the store that wrote it. Folded away for a literal.
  static TextWords Pack(std::string_view text) {
    if constexpr (std::endian::native != std::endian::little) return packBytes(text);
    const char* from = text.data();
    const std::size_t n = text.size();
    std::uint64_t w[N] = {};
    if (n >= 8) {
      const std::size_t full = n / 8 < N ? n / 8 : N;  // words wholly inside the text
      for (std::size_t i = 0; i < full; ++i) w[i] = load<8>(from + 8 * i);
      // The word that ends the text: its last eight characters, shifted down past those the
      // word before already holds.
      if (n % 8) w[n / 8] = load<8>(from + n - 8) >> (8 * (8 - n % 8));
    } else if (n >= 4) {
      w[0] = load<4>(from) | load<4>(from + n - 4) << (8 * (n - 4));
    } else if (n > 0) {
      w[0] = load<1>(from) | load<1>(from + n / 2) << (8 * (n / 2)) |
             load<1>(from + n - 1) << (8 * (n - 1));
    }
    w[N - 1] |= static_cast<std::uint64_t>(n) << 56;
    TextWords p;
    std::memcpy(p.b, w, sizeof w);
    return p;
  }
  // Any text: packed when it fits, otherwise a new heap copy that the caller must Release.
  static TextWords Own(std::string_view text) {
    if (text.size() <= kInPlace) return Pack(text);
    if (text.size() > UINT32_MAX) throw std::length_error("text too long to pack");
    char* chars = new char[text.size()];
    std::memcpy(chars, text.data(), text.size());
    TextWords p;
    std::memcpy(p.b, &chars, sizeof chars);
    const std::uint32_t length = static_cast<std::uint32_t>(text.size());
    std::memcpy(p.b + 8, &length, sizeof length);
    p.b[8 * N - 1] = kSpilled;
    return p;
  }
  static void Release(TextWords& p) {
    if (p.spilled()) delete[] p.heapChars();
    p = TextWords();
  }
  // Whether `key` (any length) is this text.
  bool Matches(std::string_view key) const {
    if (key.size() > kInPlace) return spilled() && view() == key;
    return *this == Pack(key);
  }

 private:
  template <std::size_t Bytes>
  static std::uint64_t load(const char* from) {
    if constexpr (Bytes == 8) {
      std::uint64_t v;
      std::memcpy(&v, from, 8);
      return v;
    } else if constexpr (Bytes == 4) {
      std::uint32_t v;
      std::memcpy(&v, from, 4);
      return v;
    } else {
      return static_cast<unsigned char>(*from);
    }
  }
  // The same packing byte by byte, for a machine that stores words the other way round.
  static TextWords packBytes(std::string_view text) {
    TextWords p;
    std::memcpy(p.b, text.data(), text.size());
    p.b[8 * N - 1] = static_cast<unsigned char>(text.size());
    return p;
  }
  // On the heap: the address in the first word, the length in the four bytes after it.
  char* heapChars() const {
    char* chars;
    std::memcpy(&chars, b, sizeof chars);
    return chars;
  }
  std::size_t heapLength() const {
    std::uint32_t length;
    std::memcpy(&length, b + 8, sizeof length);
    return length;
  }
};

template <std::size_t N>
class PackedText {
 public:
  using Words = TextWords<N>;
  static constexpr std::size_t kInPlace = Words::kInPlace;

  PackedText() = default;
  PackedText(std::string_view text) : words(Words::Own(text)) {}
  PackedText(const char* text) : PackedText(std::string_view(text)) {}
  PackedText(const std::string& text) : PackedText(std::string_view(text)) {}
  PackedText(const PackedText& other)
      : words(other.words.spilled() ? Words::Own(other.view()) : other.words) {}
  PackedText(PackedText&& other) noexcept : words(other.words) { other.words = Words(); }
  PackedText& operator=(const PackedText& other) {
    if (!words.spilled() && !other.words.spilled()) {
      words = other.words;
    } else if (this != &other) {
      Words::Release(words);
      words = other.words.spilled() ? Words::Own(other.view()) : other.words;
    }
    return *this;
  }
  PackedText& operator=(PackedText&& other) noexcept {
    if (this != &other) {
      Words::Release(words);
      words = other.words;
      other.words = Words();
    }
    return *this;
  }
  ~PackedText() {
    if (words.spilled()) Words::Release(words);
  }

  std::string_view view() const { return words.view(); }
  operator std::string_view() const { return view(); }
  operator std::string() const { return str(); }
  std::string str() const { return std::string(view()); }
  std::size_t length() const { return words.size(); }
  bool empty() const { return words.tag() == 0; }

  friend bool operator==(const PackedText& a, const PackedText& b) {
    if (a.words.spilled() && b.words.spilled()) return a.view() == b.view();
    return a.words == b.words;  // a text in place and a longer one differ in the last byte
  }
  friend bool operator==(const PackedText& a, std::string_view b) { return a.words.Matches(b); }
  friend bool operator==(const PackedText& a, const std::string& b) { return a.words.Matches(b); }
  friend bool operator==(const PackedText& a, const char* b) {
    return a.words.Matches(std::string_view(b));
  }
  friend auto operator<=>(const PackedText& a, const PackedText& b) {
    return a.view() <=> b.view();
  }
  friend std::string operator+(const PackedText& a, std::string_view b) {
    std::string out(a.view());
    return out.append(b);
  }
  friend std::string operator+(std::string_view a, const PackedText& b) {
    std::string out(a);
    return out.append(b.view());
  }
  friend std::ostream& operator<<(std::ostream& out, const PackedText& text) {
    return out << text.view();
  }

 private:
  Words words;
};

using ShortText = PackedText<3>;
