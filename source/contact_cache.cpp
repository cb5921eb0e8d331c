// Matching a step's contacts with the last step's, by pair and by point.
#include "contact_cache.h"

#include <algorithm>

#include "engine_assert.h"

namespace {
float distanceSquared(const float* p, const Vector& q) {
  const float x = p[0] - q.x, y = p[1] - q.y, z = p[2] - q.z;
  return x * x + y * y + z * z;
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
    const float d = std::min(distanceSquared(e.low, low), distanceSquared(e.high, high));
    if (d < bestDistance) {
      bestDistance = d;
      best = &e;
    }
  }
  if (!best) return false;
  best->taken = 1;
  const Stored& m = best->impulse;
  out.normal = m.normal;
  out.friction = Vector(m.friction[0], m.friction[1], m.friction[2], 0);
  if (swapped) out.friction = -out.friction;
  out.twist = m.twist;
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
  // A pair's contacts come one after another: a run of them takes one slot, and the table is
  // sized by the runs (at most half its slots in use), not by the contacts.
  size_t runCount = 0;
  for (size_t i = 0; i < entryCount; ++i)
    runCount += i == 0 || entries[i].pair != entries[i - 1].pair;
  size_t size = 16;
  unsigned shift = 60;
  while (size < 2 * runCount) size *= 2, --shift;
  places.assign(size, Slot{0, kNoPlace});
  placeShift = shift;
  const size_t mask = places.size() - 1;
  uint32_t place = kNoPlace;  // the slot's place of the entry before
  for (uint32_t i = 0; i < entryCount; ++i) {
    const uint64_t key = entries[i].pair;
    if (i == 0 || key != entries[i - 1].pair) {
      size_t at = slotOf(key);
      while (places[at].place != kNoPlace && places[at].pair != key) at = (at + 1) & mask;
      Slot& slot = places[at];
      if (slot.place == kNoPlace) {
        slot = {key, static_cast<uint32_t>(ranges.size())};
        ranges.push_back({i, i + 1});
        place = slot.place;
        continue;
      }
      place = slot.place;
    }
    // A pair met again after others (not the narrow phase's order) keeps its first run only.
    Range& range = ranges[place];
    if (range.end == i) range.end = i + 1;
  }
  ENGINE_ASSERT(validate().empty(), "the contact memory's pair ranges or impulses");
}
