// The result of reading outside input (scene files, models, options): the value read, or the
// error that stopped the reading, with where it happened and the report as the user sees it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

struct ReadError {
  std::string file;   // the input as the user named it; empty for text given in memory
  std::string place;  // where in it: a line and column, a field, a byte offset; empty: all of it
  std::string rule;   // what the input broke, in the reader's words
  std::string text;   // the whole report, as printed
};

// The same names as C++23's std::expected, so that code reads alike and can move to it: a
// value, or a ReadError in its place. Reading the absent one is a programming error.
template <class T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state(std::in_place_index<0>, std::move(value)) {}
  Expected(ReadError error) : state(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return state.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return check(std::get_if<0>(&state)); }
  const T& value() const& { return check(std::get_if<0>(&state)); }
  T&& value() && { return std::move(check(std::get_if<0>(&state))); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  T value_or(T otherwise) const& { return has_value() ? value() : std::move(otherwise); }
  T value_or(T otherwise) && {
    return has_value() ? std::move(*this).value() : std::move(otherwise);
  }

  const ReadError& error() const { return check(std::get_if<1>(&state)); }

  // The value, or nothing: for callers that report the error elsewhere or not at all.
  std::optional<T> optional() && {
    if (!has_value()) return std::nullopt;
    return std::move(std::get<0>(state));
  }

 private:
  template <class U>  // U may be const
  static U& check(U* held) {
    if (!held) throw std::bad_variant_access();
    return *held;
  }

  std::variant<T, ReadError> state;
};
