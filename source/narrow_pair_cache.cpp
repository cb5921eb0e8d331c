// The touching pairs' manifolds of the last frame, in a table rebuilt once a frame.
#include "narrow_pair_cache.h"

#include <cmath>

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
    const uint32_t at = index[i];
    if (at == kEmpty) return nullptr;
    if (entries[at].key == key) return &entries[at];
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

void PairCache::rebuild(std::vector<std::vector<CachedPair>*> lists) {
  entries.clear();
  for (std::vector<CachedPair>* list : lists) {
    entries.insert(entries.end(), list->begin(), list->end());
    list->clear();
  }
  size_t size = 16;
  while (size < 2 * entries.size()) size *= 2;
  index.assign(size, kEmpty);
  for (uint32_t e = 0; e < entries.size(); ++e) {
    size_t i = slotOf(entries[e].key);
    while (index[i] != kEmpty) i = (i + 1) & (index.size() - 1);
    index[i] = e;
  }
}

void PairCache::clear() {
  entries.clear();
  index.clear();
}

}  // namespace narrow
