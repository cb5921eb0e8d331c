// The Event record: sender, target, name, timing flags and named parameters of five kinds.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "math3d.h"
#include "short_text.h"

using ParamValue = std::variant<bool, float, std::string, Vector, Quaternion>;

// Raised by lookups by name that find nothing (objects, components, event parameters); the
// text is always "Unable to find key in unordered_map.", the key travels beside it.
class KeyNotFound : public std::out_of_range {
 public:
  explicit KeyNotFound(std::string key_);
  std::string key;
};
[[noreturn]] void ThrowKeyNotFound(std::string_view key = {});

// Raised when a parameter is read as another kind than it holds.
class ParamKindMismatch : public std::bad_cast {
 public:
  explicit ParamKindMismatch(std::string key_) : key(std::move(key_)) {}
  const char* what() const noexcept override { return "bad cast of event parameter"; }
  std::string key;
};

// Parameters by name. Events carry a handful of parameters and are copied on every hop, so the
// first few live in place, searched in order: thousands of debug-line events a frame then cost
// no allocation for their parameters.
class ParamMap {
 public:
  using Entry = std::pair<std::string, ParamValue>;

  const ParamValue* find(std::string_view key) const {
    for (size_t i = 0; i < count; ++i) {
      const Entry& e = at(i);
      if (e.first == key) return &e.second;
    }
    return nullptr;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Adds the value unless the name is already present; filled in place, without temporaries.
  template <class T>
  void try_emplace(std::string_view key, T&& value) {
    if (contains(key)) return;
    Entry& slot = count < kInPlace ? inPlace[count] : overflow.emplace_back();
    slot.first = std::string(key);
    slot.second = std::forward<T>(value);
    ++count;
  }
  void erase(std::string_view key) {
    size_t i = 0;
    while (i < count && at(i).first != key) ++i;
    if (i == count) return;
    for (; i + 1 < count; ++i) at(i) = std::move(at(i + 1));
    --count;
    if (count >= kInPlace)
      overflow.pop_back();
    else
      inPlace[count] = Entry();
  }
  size_t size() const { return count; }

  // Visits the entries in the order they were added.
  class const_iterator {
   public:
    const_iterator(const ParamMap* map_, size_t index_) : map(map_), index(index_) {}
    const Entry& operator*() const { return map->at(index); }
    const Entry* operator->() const { return &map->at(index); }
    const_iterator& operator++() {
      ++index;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return index == other.index; }

   private:
    const ParamMap* map;
    size_t index;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, count}; }

 private:
  static constexpr size_t kInPlace = 4;
  Entry& at(size_t i) { return i < kInPlace ? inPlace[i] : overflow[i - kInPlace]; }
  const Entry& at(size_t i) const { return i < kInPlace ? inPlace[i] : overflow[i - kInPlace]; }

  std::array<Entry, kInPlace> inPlace;
  std::vector<Entry> overflow;  // entries past the first kInPlace, in order
  size_t count = 0;
};

struct Event {
  ShortText sender;
  std::string target;
  std::string name;
  bool delayed = false;
  double deliverTime = 0;
  bool persistent = false;
  double expireTime = 0;
  ParamMap params;

  Event() = default;
  Event(ShortText sender_, std::string target_, std::string name_)
      : sender(std::move(sender_)), target(std::move(target_)), name(std::move(name_)) {}

  // The first value set under a name stays. Numbers are stored as float, texts as string.
  void SetParam(std::string_view key, ParamValue value) {
    params.try_emplace(key, std::move(value));
  }
  void SetParam(std::string_view key, bool value) { params.try_emplace(key, value); }
  void SetParam(std::string_view key, float value) { params.try_emplace(key, value); }
  void SetParam(std::string_view key, double value) {
    params.try_emplace(key, static_cast<float>(value));
  }
  void SetParam(std::string_view key, int value) {
    params.try_emplace(key, static_cast<float>(value));
  }
  void SetParam(std::string_view key, const char* value) {
    params.try_emplace(key, std::string(value));
  }
  void SetParam(std::string_view key, const std::string& value) { params.try_emplace(key, value); }
  void SetParam(std::string_view key, const Vector& value) { params.try_emplace(key, value); }
  void SetParam(std::string_view key, const Quaternion& value) { params.try_emplace(key, value); }
  bool HasParam(std::string_view key) const { return params.contains(key); }

  // Absent: KeyNotFound; held as another kind: ParamKindMismatch.
  template <class T>
  const T& GetParam(std::string_view key) const {
    const ParamValue* stored = params.find(key);
    if (!stored) ThrowKeyNotFound(key);
    const T* value = std::get_if<T>(stored);
    if (!value) throw ParamKindMismatch(std::string(key));
    return *value;
  }
};
