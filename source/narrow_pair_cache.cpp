// The touching pairs' manifolds of the last frame, in a table rebuilt once a frame.
#include "narrow_pair_cache.h"

#include <algorithm>
#include <cmath>

#include "narrow_internal.h"

namespace narrow {

size_t PairCache::slotOf(uint64_t key) const {
  uint64_t h = key;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return static_cast<size_t>(h) & (index.size() - 1);
}

const CachedPair* PairCache::find(uint64_t key) const {
  if (index.empty()) return nullptr;
  for (size_t i = slotOf(key);; i = (i + 1) & (index.size() - 1)) {
    const Slot& slot = index[i];
    if (slot.at == kEmpty) return nullptr;
    if (slot.key == key) return &entries[slot.at];
  }
}

void carryContacts(const CachedPair& entry, const QuatVec& poseA, const QuatVec& poseB,
                   Contact* out) {
  const Vector normalW = rotate(poseA.q, entry.normal);
  for (unsigned i = 0; i < entry.count; ++i) {
    const Vector onB = rotate(poseB.q, entry.localB[i]) + poseB.t;
    const Vector onA = rotate(poseA.q, entry.localA[i]) + poseA.t;
    const float depth = std::max(0.0f, Dot(onA - onB, normalW));
    Contact& c = out[i];
    c.normal = normalW;
    c.pointB = onB;
    c.depth = depth;
    c.pointA = onB + depth * normalW;
  }
}

bool PairCache::stillFits(const CachedPair& entry, const QuatVec& relative) {
  const Vector shift = relative.t - entry.relative.t;
  if (!(Dot(shift, shift) < kMaxShift * kMaxShift)) return false;
  // The rotation between the two is 2 acos of their quaternions' dot product.
  const Quaternion& p = relative.q;
  const Quaternion& q = entry.relative.q;
  const float dot = p.s * q.s + Dot(p.v, q.v);
  static const float kCosHalfTurn = std::cos(kMaxTurn / 2);
  return std::fabs(dot) > kCosHalfTurn;
}

void PairCache::rebuild(const std::vector<std::vector<uint32_t>*>& kept,
                        const std::vector<std::vector<CachedPair>*>& made) {
  size_t keptCount = 0, madeCount = 0;
  for (const std::vector<uint32_t>* list : kept) keptCount += list->size();
  for (const std::vector<CachedPair>* list : made) madeCount += list->size();
  // Each entry is kept at most once, so keeping as many as there are keeps them all.
  if (madeCount == 0 && keptCount == entries.size()) {
    for (std::vector<uint32_t>* list : kept) list->clear();
    return;
  }
  spare.clear();
  spare.reserve(keptCount + madeCount);
  for (std::vector<uint32_t>* list : kept) {
    for (const uint32_t place : *list) spare.push_back(entries[place]);
    list->clear();
  }
  for (std::vector<CachedPair>* list : made) {
    spare.insert(spare.end(), list->begin(), list->end());
    list->clear();
  }
  entries.swap(spare);
  size_t size = 16;
  while (size < 2 * entries.size()) size *= 2;
  index.assign(size, Slot{0, kEmpty});
  for (uint32_t e = 0; e < entries.size(); ++e) {
    size_t i = slotOf(entries[e].key);
    while (index[i].at != kEmpty) i = (i + 1) & (index.size() - 1);
    index[i] = {entries[e].key, e};
  }
}

void PairCache::clear() {
  entries.clear();
  index.clear();
}

}  // namespace narrow
