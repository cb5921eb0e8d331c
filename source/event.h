// The Event record: sender, target, name, timing flags and named parameters of five kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "engine_assert.h"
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
[[noreturn]] void ThrowKindMismatch(std::string_view key);

// Parameters by name, in the order they were added. Events carry a handful of parameters and
// are copied on every hop, thousands a frame: each parameter is a plain record (its name and a
// text value packed in place when they are short, the other kinds as they are), the first four
// live in the map itself, and a map whose names and texts all fit in place copies as bytes and
// is destroyed without a look at its entries.
class ParamMap {
 public:
  using Text = TextWords<2>;  // names and text values: 15 characters in place
  // In the order of ParamValue's alternatives.
  enum class Kind : std::uint8_t { Bool, Float, Text, Vector, Quaternion };

  // One parameter. Binds as [name, value], the value a ParamValue made on the spot.
  class Entry {
   public:
    std::string_view Key() const { return key.view(); }
    // Whether the name is `packed` (a name that fits in place): a comparison of two words.
    bool KeyIs(const Text& packed) const { return key == packed; }
    Kind GetKind() const { return kind; }
    // The value when it is of kind T (bool, float, Vector, Quaternion), else null.
    template <class T>
    const T* Get() const {
      if constexpr (std::is_same_v<T, bool>)
        return kind == Kind::Bool ? &payload.b : nullptr;
      else if constexpr (std::is_same_v<T, float>)
        return kind == Kind::Float ? &payload.f : nullptr;
      else if constexpr (std::is_same_v<T, Vector>)
        return kind == Kind::Vector ? &payload.v : nullptr;
      else if constexpr (std::is_same_v<T, Quaternion>)
        return kind == Kind::Quaternion ? &payload.q : nullptr;
      else
        static_assert(!sizeof(T), "parameters hold bool, float, text, Vector or Quaternion");
    }
    // The text of a text value; meaningful only for that kind.
    std::string_view GetText() const { return payload.text.view(); }
    ParamValue Value() const;

    template <std::size_t I>
    auto get() const {
      if constexpr (I == 0)
        return Key();
      else
        return Value();
    }

   private:
    friend class ParamMap;
    Text key;
    union Payload {
      Payload() {}
      bool b;
      float f;
      Vector v;
      Quaternion q;
      Text text;
    } payload;
    Kind kind;
  };
  static_assert(std::is_trivially_copyable_v<Entry>);

  ParamMap() {}
  ParamMap(const ParamMap& other) { copyFrom(other); }
  ParamMap(ParamMap&& other) noexcept { moveFrom(other); }
  ParamMap& operator=(const ParamMap& other) {
    if (this != &other) {
      clear();
      copyFrom(other);
    }
    return *this;
  }
  ParamMap& operator=(ParamMap&& other) noexcept {
    if (this != &other) {
      clear();
      moveFrom(other);
    }
    return *this;
  }
  ~ParamMap() {
    if (mayOwnHeap) releaseAll();
  }

  const Entry* find(std::string_view key) const {
    if (key.size() <= Text::kInPlace) {
      const Text probe = Text::Pack(key);
      for (std::size_t i = 0; i < count; ++i)
        if (at(i).key == probe) return &at(i);
    } else {
      for (std::size_t i = 0; i < count; ++i)
        if (at(i).key.Matches(key)) return &at(i);
    }
    return nullptr;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Adds the value unless the name is already present.
  template <class T>
  void try_emplace(std::string_view key, T&& value) {
    if (contains(key)) return;
    // Made whole first: a failed allocation leaves the map as it was.
    Entry e;
    e.kind = Kind::Bool;
    e.key = Text::Own(key);
    try {
      store(e, std::forward<T>(value));
      append(e);
    } catch (...) {
      release(e);
      throw;
    }
  }
  void erase(std::string_view key);
  // Writes the value of entry i, which holds a Vector: for a batch of events made alike.
  void SetVectorAt(std::size_t i, const Vector& v) {
    ENGINE_ASSERT(i < count && at(i).kind == Kind::Vector, "no vector entry at this place");
    at(i).payload.v = v;
  }
  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  void clear() {
    if (mayOwnHeap) releaseAll();
    overflow.reset();
    count = 0;
    mayOwnHeap = false;
  }

  // Visits the entries in the order they were added.
  class const_iterator {
   public:
    const_iterator(const ParamMap* map_, std::size_t index_) : map(map_), index(index_) {}
    const Entry& operator*() const { return map->at(index); }
    const Entry* operator->() const { return &map->at(index); }
    const_iterator& operator++() {
      ++index;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return index == other.index; }

   private:
    const ParamMap* map;
    std::size_t index;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, count}; }

 private:
  static constexpr std::size_t kInPlace = 4;
  Entry& at(std::size_t i) { return i < kInPlace ? inPlace.e[i] : (*overflow)[i - kInPlace]; }
  const Entry& at(std::size_t i) const {
    return i < kInPlace ? inPlace.e[i] : (*overflow)[i - kInPlace];
  }
  void append(const Entry& e) {
    if (count < kInPlace) {
      new (&inPlace.e[count]) Entry(e);
    } else {
      if (!overflow) overflow = std::make_unique<std::vector<Entry>>();
      overflow->push_back(e);
      mayOwnHeap = true;
    }
    if (e.key.spilled() || (e.kind == Kind::Text && e.payload.text.spilled())) mayOwnHeap = true;
    ++count;
  }
  static void release(Entry& e) {
    Text::Release(e.key);
    if (e.kind == Kind::Text) Text::Release(e.payload.text);
  }
  void store(Entry& slot, bool v) { slot.kind = Kind::Bool, slot.payload.b = v; }
  void store(Entry& slot, float v) { slot.kind = Kind::Float, slot.payload.f = v; }
  void store(Entry& slot, const Vector& v) { slot.kind = Kind::Vector, slot.payload.v = v; }
  void store(Entry& slot, const Quaternion& v) { slot.kind = Kind::Quaternion, slot.payload.q = v; }
  void store(Entry& slot, std::string_view v) {
    slot.payload.text = Text::Own(v);
    slot.kind = Kind::Text;
  }
  void store(Entry& slot, const std::string& v) { store(slot, std::string_view(v)); }
  void store(Entry& slot, const ParamValue& v);

  // Entries are copied as their bytes; only the heap copies of long texts and the entries past
  // the first four need more.
  void copyFrom(const ParamMap& other) {
    copyInPlace(other);
    count = other.count;
    mayOwnHeap = other.mayOwnHeap;
    if (other.overflow) overflow = std::make_unique<std::vector<Entry>>(*other.overflow);
    if (mayOwnHeap) duplicateAll();
  }
  void moveFrom(ParamMap& other) {
    copyInPlace(other);
    count = other.count;
    mayOwnHeap = other.mayOwnHeap;
    overflow = std::move(other.overflow);
    other.count = 0;
    other.mayOwnHeap = false;
  }
  // The in-place block is copied whole, a fixed size the compiler moves in a few stores: that
  // beats copying entry by entry for any count. It starts zeroed, so no copy reads bytes that
  // were never written.
  void copyInPlace(const ParamMap& other) { inPlace = other.inPlace; }
  // Replaces every heap text with a copy of its own (after a copy of the entries' bytes).
  void duplicateAll();
  void releaseAll();

  // Only the first `count` slots hold an entry.
  union Slots {
    Slots() { std::memset(static_cast<void*>(e), 0, sizeof e); }
    Entry e[kInPlace];
  } inPlace;
  std::unique_ptr<std::vector<Entry>> overflow;  // entries past the first kInPlace, in order
  std::uint32_t count = 0;
  // Set once a name or text went to the heap or the entries overflowed: only then do copies and
  // destruction look at the entries one by one.
  bool mayOwnHeap = false;
};

inline ParamValue ParamMap::Entry::Value() const {
  switch (kind) {
    case Kind::Bool:
      return payload.b;
    case Kind::Float:
      return payload.f;
    case Kind::Text:
      return std::string(payload.text.view());
    case Kind::Vector:
      return payload.v;
    case Kind::Quaternion:
      break;
  }
  return payload.q;
}

inline void ParamMap::erase(std::string_view key) {
  std::size_t i = 0;
  while (i < count && !at(i).key.Matches(key)) ++i;
  if (i == count) return;
  release(at(i));
  for (; i + 1 < count; ++i) at(i) = at(i + 1);
  --count;
  if (count >= kInPlace) overflow->pop_back();
}

inline void ParamMap::store(Entry& slot, const ParamValue& v) {
  std::visit([&](const auto& held) { store(slot, held); }, v);
}

inline void ParamMap::duplicateAll() {
  for (std::size_t i = 0; i < count; ++i) {
    Entry& e = at(i);
    if (e.key.spilled()) e.key = Text::Own(e.key.view());
    if (e.kind == Kind::Text && e.payload.text.spilled())
      e.payload.text = Text::Own(e.payload.text.view());
  }
}

inline void ParamMap::releaseAll() {
  for (std::size_t i = 0; i < count; ++i) release(at(i));
}

template <>
struct std::tuple_size<ParamMap::Entry> : std::integral_constant<std::size_t, 2> {};
template <>
struct std::tuple_element<0, ParamMap::Entry> {
  using type = std::string_view;
};
template <>
struct std::tuple_element<1, ParamMap::Entry> {
  using type = ParamValue;
};

struct Event {
  // Distribution reads the target and the two flags of every queued event: they come first.
  ShortText target;
  bool delayed = false;
  bool persistent = false;
  double deliverTime = 0;
  double expireTime = 0;
  ShortText sender;
  ShortText name;
  ParamMap params;

  Event() = default;
  Event(ShortText sender_, ShortText target_, ShortText name_)
      : target(std::move(target_)), sender(std::move(sender_)), name(std::move(name_)) {}

  // The first value set under a name stays. Numbers are stored as float, texts as string.
  void SetParam(std::string_view key, const ParamValue& value) { params.try_emplace(key, value); }
  void SetParam(std::string_view key, bool value) { params.try_emplace(key, value); }
  void SetParam(std::string_view key, float value) { params.try_emplace(key, value); }
  void SetParam(std::string_view key, double value) {
    params.try_emplace(key, static_cast<float>(value));
  }
  void SetParam(std::string_view key, int value) {
    params.try_emplace(key, static_cast<float>(value));
  }
  void SetParam(std::string_view key, const char* value) {
    params.try_emplace(key, std::string_view(value));
  }
  void SetParam(std::string_view key, const std::string& value) { params.try_emplace(key, value); }
  void SetParam(std::string_view key, const Vector& value) { params.try_emplace(key, value); }
  void SetParam(std::string_view key, const Quaternion& value) { params.try_emplace(key, value); }
  bool HasParam(std::string_view key) const { return params.contains(key); }

  // Absent: KeyNotFound; held as another kind: ParamKindMismatch. Texts come back as a string
  // of their own, the other kinds by reference.
  template <class T>
  std::conditional_t<std::is_same_v<T, std::string>, std::string, const T&> GetParam(
      std::string_view key) const {
    const ParamMap::Entry* entry = params.find(key);
    if (!entry) ThrowKeyNotFound(key);
    if constexpr (std::is_same_v<T, std::string>) {
      if (entry->GetKind() != ParamMap::Kind::Text) ThrowKindMismatch(key);
      return std::string(entry->GetText());
    } else {
      const T* value = entry->Get<T>();
      if (!value) ThrowKindMismatch(key);
      return *value;
    }
  }
};
