// The Event record: sender, target, name, timing flags and named parameters of five kinds.
#pragma once

#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "math3d.h"

using ParamValue = std::variant<bool, float, std::string, Vector, Quaternion>;

// Raised by lookups by name that find nothing (objects, components, event parameters); the
// text is always "Unable to find key in unordered_map.", the key travels beside it.
class KeyNotFound : public std::out_of_range {
public:
  explicit KeyNotFound(std::string key_);
  std::string key;
};
[[noreturn]] void ThrowKeyNotFound(const std::string& key = {});

// Raised when a parameter is read as another kind than it holds.
class ParamKindMismatch : public std::bad_cast {
public:
  explicit ParamKindMismatch(std::string key_) : key(std::move(key_)) {}
  const char* what() const noexcept override { return "bad cast of event parameter"; }
  std::string key;
};

// Parameters by name. Events carry a handful of parameters and are copied on every hop, so a
// small array searched in order is cheaper than a hash table of separately allocated nodes.
class ParamMap {
public:
  using Entry = std::pair<std::string, ParamValue>;

  const ParamValue* find(const std::string& key) const {
    for (const Entry& e : entries)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  bool contains(const std::string& key) const { return find(key) != nullptr; }
  // Adds the value unless the name is already present.
  void try_emplace(const std::string& key, ParamValue value) {
    if (contains(key)) return;
    if (entries.empty()) entries.reserve(4);
    entries.emplace_back(key, std::move(value));
  }
  void erase(const std::string& key) {
    std::erase_if(entries, [&](const Entry& e) { return e.first == key; });
  }
  size_t size() const { return entries.size(); }
  auto begin() const { return entries.begin(); }
  auto end() const { return entries.end(); }

private:
  std::vector<Entry> entries;
};

struct Event {
  std::string sender;
  std::string target;
  std::string name;
  bool delayed = false;
  double deliverTime = 0;
  bool persistent = false;
  double expireTime = 0;
  ParamMap params;

  Event() = default;
  Event(std::string sender_, std::string target_, std::string name_)
      : sender(std::move(sender_)), target(std::move(target_)), name(std::move(name_)) {}

  // The first value set under a name stays. Numbers are stored as float, texts as string.
  void SetParam(const std::string& key, ParamValue value) {
    params.try_emplace(key, std::move(value));
  }
  void SetParam(const std::string& key, bool value) { SetParam(key, ParamValue(value)); }
  void SetParam(const std::string& key, float value) { SetParam(key, ParamValue(value)); }
  void SetParam(const std::string& key, double value) {
    SetParam(key, ParamValue(static_cast<float>(value)));
  }
  void SetParam(const std::string& key, int value) {
    SetParam(key, ParamValue(static_cast<float>(value)));
  }
  void SetParam(const std::string& key, const char* value) {
    SetParam(key, ParamValue(std::string(value)));
  }
  void SetParam(const std::string& key, const std::string& value) {
    SetParam(key, ParamValue(value));
  }
  void SetParam(const std::string& key, const Vector& value) { SetParam(key, ParamValue(value)); }
  void SetParam(const std::string& key, const Quaternion& value) {
    SetParam(key, ParamValue(value));
  }
  bool HasParam(const std::string& key) const { return params.contains(key); }

  // Absent: KeyNotFound; held as another kind: ParamKindMismatch.
  template <class T>
  const T& GetParam(const std::string& key) const {
    const ParamValue* stored = params.find(key);
    if (!stored) ThrowKeyNotFound(key);
    const T* value = std::get_if<T>(stored);
    if (!value) throw ParamKindMismatch(key);
    return *value;
  }
};
