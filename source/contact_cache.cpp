// Matching a step's contacts with the last step's, by pair and by point.
#include "contact_cache.h"

#include <algorithm>

#include "engine_assert.h"

void ContactCache::Clear() {
  entries.clear();
  entryCount = 0;
  nextCount = 0;
  firstPair.clear();
  pairsOf.clear();
  ranges.clear();
  next.clear();
  lastPair = ~uint64_t(0);
  lastPlace = kNoPair;
}

int32_t ContactCache::FindPair(unsigned a, unsigned b) const {
  const unsigned low = std::min(a, b), high = std::max(a, b);
  if (size_t{low} + 1 >= firstPair.size()) return kNoPair;
  for (uint32_t i = firstPair[low]; i < firstPair[low + 1]; ++i)
    if (pairsOf[i].high == high && pairsOf[i].place != kNoPlace)
      return static_cast<int32_t>(pairsOf[i].place);
  return kNoPair;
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

void ContactCache::Store(unsigned a, unsigned b, const Vector& localA, const Vector& localB,
                         const ContactImpulse& impulse) {
  if (nextCount == next.size()) next.emplace_back();
  next[nextCount++] = entryOf(a, b, localA, localB, impulse);
}

void ContactCache::Commit() {
  // A pair's contacts come one after another: each run of them is one of the step's runs.
  scratchRuns.clear();
  for (uint32_t i = 0, end; i < nextCount; i = end) {
    for (end = i + 1; end < nextCount && next[end].pair == next[i].pair; ++end) {
    }
    const uint64_t key = next[i].pair;
    scratchRuns.push_back({unsigned(key >> 32), unsigned(key & 0xffffffffu), i, end});
  }
  Commit(scratchRuns);
}

void ContactCache::Commit(const std::vector<Run>& runs) {
  entries.swap(next);
  entryCount = nextCount;
  nextCount = 0;
  ranges.clear();
  lastPair = ~uint64_t(0);
  lastPlace = kNoPair;
  // The runs counted by their lower bodies, then placed, each body's in the runs' order.
  unsigned bodies = 0;
  for (const Run& run : runs) bodies = std::max(bodies, std::min(run.a, run.b) + 1);
  firstPair.assign(size_t{bodies} + 1, 0);
  for (const Run& run : runs) ++firstPair[std::min(run.a, run.b) + 1];
  for (unsigned k = 0; k < bodies; ++k) firstPair[k + 1] += firstPair[k];
  pairsOf.resize(runs.size());
  for (const Run& run : runs) {
    ENGINE_ASSERT(run.begin < run.end && run.end <= entryCount,
                  "a run of the contact memory empty or past its contacts");
    const unsigned low = std::min(run.a, run.b);
    // The places run ahead here, and are put back to where each body's pairs begin below.
    pairsOf[firstPair[low]++] = {std::max(run.a, run.b), kNoPlace};
  }
  for (unsigned k = bodies; k > 0; --k) firstPair[k] = firstPair[k - 1];
  firstPair[0] = 0;
  // In the runs' order: a pair's first run takes the next place, and a later one extends it
  // when it begins where the first ends (a pair met again after others, not the narrow
  // phase's order, keeps its first run only).
  for (const Run& run : runs) {
    const unsigned low = std::min(run.a, run.b), high = std::max(run.a, run.b);
    for (uint32_t i = firstPair[low];; ++i) {
      Slot& slot = pairsOf[i];
      if (slot.high != high) continue;
      if (slot.place == kNoPlace) {
        slot.place = static_cast<uint32_t>(ranges.size());
        ranges.push_back({run.begin, run.end});
      } else if (ranges[slot.place].end == run.begin) {
        ranges[slot.place].end = run.end;
      }
      break;
    }
  }
  ENGINE_ASSERT(validate().empty(), "the contact memory's pair ranges or impulses");
}
