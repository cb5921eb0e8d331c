// Matching a step's contacts with the last step's, by pair and by point.
#include "contact_cache.h"

#include <algorithm>

namespace {
float distanceSquared(const Vector& p, const Vector& q) {
  const Vector d = p - q;
  return Dot(d, d);
}
}  // namespace

void ContactCache::Clear() {
  entries.clear();
  ranges.clear();
  next.clear();
  lastPair = ~uint64_t(0);
  lastRange = nullptr;
}

const ContactImpulse* ContactCache::Match(unsigned a, unsigned b, const Vector& localA,
                                          const Vector& localB) {
  const uint64_t key = pairKey(a, b);
  if (key != lastPair) {
    const auto it = ranges.find(key);
    lastPair = key;
    lastRange = it == ranges.end() ? nullptr : &it->second;
  }
  if (!lastRange) return nullptr;
  constexpr float kLimit = kMatchDistance * kMatchDistance;
  Entry* best = nullptr;
  float bestDistance = kLimit;
  for (uint32_t i = lastRange->begin; i < lastRange->end; ++i) {
    Entry& e = entries[i];
    if (e.taken) continue;
    const float d = std::min(distanceSquared(e.localA, localA), distanceSquared(e.localB, localB));
    if (d < bestDistance) {
      bestDistance = d;
      best = &e;
    }
  }
  if (!best) return nullptr;
  best->taken = true;
  return &best->impulse;
}

void ContactCache::Store(unsigned a, unsigned b, const Vector& localA, const Vector& localB,
                         const ContactImpulse& impulse) {
  next.push_back({pairKey(a, b), localA, localB, impulse, false});
}

void ContactCache::Commit() {
  entries.swap(next);
  next.clear();
  ranges.clear();
  lastPair = ~uint64_t(0);
  lastRange = nullptr;
  for (uint32_t i = 0; i < entries.size(); ++i) {
    const auto [it, fresh] = ranges.try_emplace(entries[i].pair, Range{i, i + 1});
    // A pair met again after others (not the narrow phase's order) keeps its first run only.
    if (!fresh && it->second.end == i) it->second.end = i + 1;
  }
}
