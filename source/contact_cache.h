// Contacts remembered from one step to the next with the impulses their rows ended with, so
// that a contact found again starts its rows from them instead of from zero.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "math3d.h"

// What the rows of one contact ended a step with.
struct ContactImpulse {
  float normal = 0;
  Vector friction;  // world space, the sum over both friction directions
  float twist = 0;
};

// A contact is the same as last step's when it joins the same two bodies and one of its two
// points lies where that contact's did in the body's own frame: the point the narrow phase
// takes from a hull stays put on that body while the other side's point may slide. The two
// bodies may come in either order (the narrow phase names first whichever comes first along
// its sweep, and two bodies stacked one above the other swap places there often): a contact
// found with its bodies the other way round is the same contact.
class ContactCache {
 public:
  static constexpr float kMatchDistance = 0.05f;

  void Clear();

  // The remembered impulses of the pair (a, b) contact at localA (A's frame) or localB (B's
  // frame), as the pair's rows in that order take them (the friction is the impulse on B).
  // False when there is none. A remembered contact matches at most one contact per step.
  bool Match(unsigned a, unsigned b, const Vector& localA, const Vector& localB,
             ContactImpulse& out);

  // The same in two parts, for matching pairs side by side: the pair's place in the memory
  // (kNoPair when it has none), then the match within it. Matches in different places may run
  // at once; those in one place must come in the step's order.
  static constexpr int32_t kNoPair = -1;
  int32_t FindPair(unsigned a, unsigned b) const;
  bool MatchIn(int32_t pair, unsigned a, unsigned b, const Vector& localA, const Vector& localB,
               ContactImpulse& out);
  size_t PairCount() const { return ranges.size(); }

  // The memory of the next step is written while this one's is still read: Store every
  // contact of the step, then Commit.
  void Store(unsigned a, unsigned b, const Vector& localA, const Vector& localB,
             const ContactImpulse& impulse);
  // Or: make room for count contacts, then Store each at its own place (side by side if wanted).
  void StoreCount(size_t count) {
    if (next.size() < count) next.resize(count);
    nextCount = count;
  }
  void StoreAt(size_t at, unsigned a, unsigned b, const Vector& localA, const Vector& localB,
               const ContactImpulse& impulse) {
    next[at] = entryOf(a, b, localA, localB, impulse);
  }
  void Commit();
  // The same for a caller that knows how the stored contacts fall into runs of one pair each:
  // the runs in the order of the contacts, each [begin, end) of them; the memory is then made
  // without reading the contacts back.
  struct Run {
    unsigned a, b;
    uint32_t begin, end;
  };
  void Commit(const std::vector<Run>& runs);

  size_t Size() const { return entryCount; }
  // The first fault of the memory (empty when sound): its pairs' ranges sorted, disjoint and
  // found where the table says, every remembered impulse finite.
  std::string validate() const;
  // Tests reach the state to break it on purpose.
  friend struct SolverStateAccess;

 private:
  // Kept with the lower body index first: low is the point in that body's frame, and the
  // friction is the impulse on the other one. Three floats a vector (the matching and the
  // rows read no fourth), so that an entry is less than a cache line.
  struct Stored {
    float normal;
    float friction[3];
    float twist;
  };
  struct Entry {
    uint64_t pair;
    float low[3];
    float high[3];
    Stored impulse;
    uint32_t taken;
  };
  static_assert(sizeof(Entry) <= 56);
  struct Range {
    uint32_t begin;
    uint32_t end;
  };

  static constexpr uint32_t kNoPlace = ~0u;
  static uint64_t pairKey(unsigned a, unsigned b) {
    return a < b ? (uint64_t(a) << 32) | b : (uint64_t(b) << 32) | a;
  }
  static void put(float* out, const Vector& v) { out[0] = v.x, out[1] = v.y, out[2] = v.z; }
  static float squaredDistance(const float* p, const Vector& q) {
    const float x = p[0] - q.x, y = p[1] - q.y, z = p[2] - q.z;
    return x * x + y * y + z * z;
  }
  // The rows of A and B as those of B and A: the normal flips with the order, so the normal
  // and twist impulses stay, the friction on the other body is the opposite.
  static Entry entryOf(unsigned a, unsigned b, const Vector& localA, const Vector& localB,
                       const ContactImpulse& impulse) {
    const bool swap = a > b;
    Entry e;
    e.pair = pairKey(a, b);
    put(e.low, swap ? localB : localA);
    put(e.high, swap ? localA : localB);
    e.impulse.normal = impulse.normal;
    put(e.impulse.friction, swap ? -impulse.friction : impulse.friction);
    e.impulse.twist = impulse.twist;
    e.taken = 0;
    return e;
  }

  // The vectors only grow: [0, count) of each is in use.
  std::vector<Entry> entries;  // grouped by pair
  size_t entryCount = 0;
  // Pair -> its place in ranges, by the pair's lower body: that body's pairs are
  // pairsOf[firstPair[low], firstPair[low + 1]), each with its other body, in the order of the
  // runs; a pair met in two runs is there twice, its place at the first (kNoPlace at the
  // other). A few pairs a body, in tables of a few words per body and per pair: rebuilt by
  // each Commit in three passes over the runs that stay in the core's cache.
  struct Slot {
    uint32_t high;
    uint32_t place;
  };
  std::vector<uint32_t> firstPair;
  std::vector<Slot> pairsOf;
  std::vector<Run> scratchRuns;  // the runs the plain Commit finds in the entries
  std::vector<Range> ranges;
  std::vector<Entry> next;
  size_t nextCount = 0;
  // The pair looked up last: a pair's contacts come one after another.
  uint64_t lastPair = ~uint64_t(0);
  int32_t lastPlace = kNoPair;
};

// Here, not in the source file: a step matches every contact, and the call would cost as much
// as the few distances it works out.
inline bool ContactCache::MatchIn(int32_t pair, unsigned a, unsigned b, const Vector& localA,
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
    const float d = std::min(squaredDistance(e.low, low), squaredDistance(e.high, high));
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
