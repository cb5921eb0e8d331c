// Matching a step's contacts with the last step's, by pair and by point.
#include "contact_cache.h"

#include <algorithm>

#include "engine_assert.h"

namespace {
float distanceSquared(const Vector& p, const Vector& q) {
  const Vector d = p - q;
  return Dot(d, d);
}
}  // namespace

void ContactCache::Clear() {
  entries.clear();
  entryCount = 0;
  nextCount = 0;
  places.clear();
  placeShift = 64;
  ranges.clear();
  next.clear();
  lastPair = ~uint64_t(0);
  lastPlace = kNoPair;
}

int32_t ContactCache::FindPair(unsigned a, unsigned b) const {
  if (places.empty()) return kNoPair;
  const uint64_t key = pairKey(a, b);
  const size_t mask = places.size() - 1;
  for (size_t i = slotOf(key);; i = (i + 1) & mask) {
    const Slot& slot = places[i];
    if (slot.place == kNoPlace) return kNoPair;
    if (slot.pair == key) return static_cast<int32_t>(slot.place);
  }
}

bool ContactCache::Match(unsigned a, unsigned b, const Vector& localA, const Vector& localB,
                         ContactImpulse& out) {
  const uint64_t key = pairKey(a, b);
  if (key != lastPair) {
    lastPair = key;
    lastPlace = FindPair(a, b);
  }
  return MatchIn(lastPlace, a, b, localA, localB, out);
}

bool ContactCache::MatchIn(int32_t pair, unsigned a, unsigned b, const Vector& localA,
                           const Vector& localB, ContactImpulse& out) {
  if (pair == kNoPair) return false;
  const bool swapped = a > b;
  const Vector& low = swapped ? localB : localA;
  const Vector& high = swapped ? localA : localB;
  const Range& range = ranges[static_cast<uint32_t>(pair)];
  constexpr float kLimit = kMatchDistance * kMatchDistance;
  Entry* best = nullptr;
  float bestDistance = kLimit;
  for (uint32_t i = range.begin; i < range.end; ++i) {
    Entry& e = entries[i];
    if (e.taken) continue;
    const float d = std::min(distanceSquared(e.localLow, low), distanceSquared(e.localHigh, high));
    if (d < bestDistance) {
      bestDistance = d;
      best = &e;
    }
  }
  if (!best) return false;
  best->taken = true;
  out = swapped ? reversed(best->impulse) : best->impulse;
  return true;
}

void ContactCache::Store(unsigned a, unsigned b, const Vector& localA, const Vector& localB,
                         const ContactImpulse& impulse) {
  if (nextCount == next.size()) next.emplace_back();
  next[nextCount++] = entryOf(a, b, localA, localB, impulse);
}

void ContactCache::Commit() {
  entries.swap(next);
  entryCount = nextCount;
  nextCount = 0;
  places.clear();
  ranges.clear();
  lastPair = ~uint64_t(0);
  lastPlace = kNoPair;
  // At most half the slots in use: an entry per pair at most, so twice the entries suffice.
  size_t size = 16;
  unsigned shift = 60;
  while (size < 2 * entryCount) size *= 2, --shift;
  if (places.size() < size) {
    places.resize(size);
    placeShift = shift;
  }
  std::fill(places.begin(), places.end(), Slot{0, kNoPlace});
  const size_t mask = places.size() - 1;
  for (uint32_t i = 0; i < entryCount; ++i) {
    const uint64_t key = entries[i].pair;
    size_t at = slotOf(key);
    while (places[at].place != kNoPlace && places[at].pair != key) at = (at + 1) & mask;
    Slot& slot = places[at];
    if (slot.place == kNoPlace) {
      slot = {key, static_cast<uint32_t>(ranges.size())};
      ranges.push_back({i, i + 1});
      continue;
    }
    // A pair met again after others (not the narrow phase's order) keeps its first run only.
    Range& range = ranges[slot.place];
    if (range.end == i) range.end = i + 1;
  }
  ENGINE_ASSERT(validate().empty(), "the contact memory's pair ranges or impulses");
}
