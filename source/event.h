// The Event record: sender, target, name, timing flags and named parameters of five kinds.
#pragma once

#include <string>
#include <unordered_map>
#include <variant>

#include "math3d.h"

using ParamValue = std::variant<bool, float, std::string, Vector, Quaternion>;

// Raised by lookups by name that find nothing (objects, components, event parameters).
[[noreturn]] void ThrowKeyNotFound();

struct Event {
  std::string sender;
  std::string target;
  std::string name;
  bool delayed = false;
  double deliverTime = 0;
  bool persistent = false;
  double expireTime = 0;
  std::unordered_map<std::string, ParamValue> params;

  Event() = default;
  Event(std::string sender_, std::string target_, std::string name_)
      : sender(std::move(sender_)), target(std::move(target_)), name(std::move(name_)) {}

  // The first value set under a name stays.
  void SetParam(const std::string& key, const ParamValue& value) { params.try_emplace(key, value); }
  void SetParam(const std::string& key, const char* value) { SetParam(key, std::string(value)); }
  void SetParam(const std::string& key, double value) { SetParam(key, static_cast<float>(value)); }
  void SetParam(const std::string& key, int value) { SetParam(key, static_cast<float>(value)); }
  bool HasParam(const std::string& key) const { return params.count(key) != 0; }

  // Absent: std::out_of_range("Unable to find key in unordered_map."); another kind:
  // std::bad_variant_access.
  template <class T>
  const T& GetParam(const std::string& key) const {
    const auto it = params.find(key);
    if (it == params.end()) ThrowKeyNotFound();
    return std::get<T>(it->second);
  }
};
