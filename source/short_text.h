// ShortText: a string that keeps up to 23 characters in place and only longer ones on the heap.
// Module names are copied into every event, and several ("CollisionManager") run one character
// past std::string's inline buffer: thousands of events a frame would each allocate for them.
#pragma once

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

class ShortText {
 public:
  static constexpr size_t kInPlace = 23;

  ShortText() = default;
  ShortText(std::string_view text) { assign(text); }
  ShortText(const char* text) : ShortText(std::string_view(text)) {}
  ShortText(const std::string& text) : ShortText(std::string_view(text)) {}
  ShortText(const ShortText& other) { assign(other.view()); }
  ShortText(ShortText&& other) noexcept { take(other); }
  ShortText& operator=(const ShortText& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  ShortText& operator=(ShortText&& other) noexcept {
    if (this != &other) take(other);
    return *this;
  }

  std::string_view view() const { return {spill ? spill.get() : chars, size}; }
  operator std::string_view() const { return view(); }
  operator std::string() const { return str(); }
  std::string str() const { return std::string(view()); }
  size_t length() const { return size; }
  bool empty() const { return size == 0; }

  friend bool operator==(const ShortText& a, const ShortText& b) { return a.view() == b.view(); }
  friend bool operator==(const ShortText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const ShortText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const ShortText& a, const char* b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const ShortText& text) {
    return out << text.view();
  }

 private:
  void assign(std::string_view text) {
    size = text.size();
    if (size <= kInPlace) {
      spill.reset();
      if (size) std::memcpy(chars, text.data(), size);
      return;
    }
    spill = std::make_unique<char[]>(size);
    std::memcpy(spill.get(), text.data(), size);
  }
  void take(ShortText& other) {
    size = other.size;
    spill = std::move(other.spill);
    if (!spill) std::memcpy(chars, other.chars, kInPlace);
    other.size = 0;
  }

  std::unique_ptr<char[]> spill;  // set only for texts longer than kInPlace
  size_t size = 0;
  char chars[kInPlace];
};
