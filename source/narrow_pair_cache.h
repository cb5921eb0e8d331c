// Last frame's manifolds of the touching pairs, kept so that a pair whose bodies have hardly
// moved against each other since takes its contacts from there (moved with the bodies) instead
// of testing its hulls again.
#pragma once

#include <cstdint>
#include <vector>

#include "contact.h"
#include "math3d.h"

class CollisionComp;

namespace narrow {

// A touching pair's contacts as they were made.
struct CachedPair {
  static constexpr unsigned kMaxPoints = 4;
  uint64_t key = 0;
  uint32_t idA = 0;  // the side that was A
  const CollisionComp* shapeA = nullptr;
  const CollisionComp* shapeB = nullptr;
  QuatVec relative;  // B's pose in A's frame when the contacts were made
  Vector normal;     // from A towards B, in A's frame
  bool manyPoints = false;
  unsigned count = 0;
  // Each contact's point on A in A's frame and its point on B in B's frame.
  Vector localA[kMaxPoints], localB[kMaxPoints];
};

// A contact of a pair whose names the caller knows: what a pair test hands over.
struct PairContact {
  Vector pointA, pointB, normal;
  float depth = 0;
  void writeTo(Contact& c) const {
    c.depth = depth;
    c.pointA = pointA;
    c.pointB = pointB;
    c.normal = normal;
  }
};

// The entry's contacts carried along with the bodies to A's and B's poses now, each point on its
// own body and the depth what lies between them now: the geometry of out[0 .. entry.count),
// names and serials left as they are.
void carryContacts(const CachedPair& entry, const QuatVec& poseA, const QuatVec& poseB,
                   Contact* out);

class PairCache {
 public:
  // How far the relative pose may move from the one the contacts were made at: a millimetre
  // and two degrees.
  static constexpr float kMaxShift = 1e-3f;
  static constexpr float kMaxTurn = 0.0349066f;

  const CachedPair* find(uint64_t key) const;
  // Asks for the memory find(key) reads first, for a loop of lookups to wait on side by side.
  void prefetch(uint64_t key) const {
    if (!index.empty()) __builtin_prefetch(&index[slotOf(key)]);
  }
  // An entry's place in the table, for kept lists: entries[place] is the entry.
  uint32_t placeOf(const CachedPair& entry) const {
    return static_cast<uint32_t>(&entry - entries.data());
  }
  // Whether contacts made at the entry's relative pose still hold at this one.
  static bool stillFits(const CachedPair& entry, const QuatVec& relative);
  // The table becomes the entries at the places of the kept lists and the pairs of the made
  // lists, which hold each key at most once between them; the lists are emptied. The content,
  // and so every lookup, is that of the pairs alone, whatever the lists they came in. A frame
  // that keeps every entry and makes none leaves the table as it is.
  void rebuild(const std::vector<std::vector<uint32_t>*>& kept,
               const std::vector<std::vector<CachedPair>*>& made);
  size_t size() const { return entries.size(); }
  void clear();

 private:
  static constexpr uint32_t kEmpty = ~0u;
  size_t slotOf(uint64_t key) const;
  std::vector<CachedPair> entries, spare;
  // Open addressing into entries; each slot holds its entry's key, so that a pair without an
  // entry (most, where pairs keep changing) is told from the index alone.
  struct Slot {
    uint64_t key;
    uint32_t at;
  };
  std::vector<Slot> index;
};

}  // namespace narrow
