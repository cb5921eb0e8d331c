// The touching pairs' manifolds of the last frame, in a table rebuilt once a frame.
#include "narrow_pair_cache.h"

#include <algorithm>
#include <cmath>

#include "narrow_internal.h"
#include "narrow_simd.h"

namespace narrow {

// The mask keeps only the low bits, so the shifts and the multiplication bring the key's high bits
// down into them. It needs a non-empty index whose size is a power of two, which rebuild sees to
// by doubling from 16: with 64 slots the mask is 63.
size_t PairCache::slotOf(uint64_t key) const {
  uint64_t h = key;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return static_cast<size_t>(h) & (index.size() - 1);
}

// Probes linearly from the key's slot, wrapping at the end. The search ends on a missing key
// because rebuild leaves at least half the slots empty. The pointer is into entries, so it holds
// only until a rebuild that replaces the table, or a clear.
const CachedPair* PairCache::find(uint64_t key) const {
  if (index.empty()) return nullptr;
  for (size_t i = slotOf(key);; i = (i + 1) & (index.size() - 1)) {
    const Slot& slot = index[i];
    if (slot.at == kEmpty) return nullptr;
    if (slot.key == key) return &entries[slot.at];
  }
}

#if defined(NARROW_SSE2)
namespace {
// Four points' x, y, z and w, a lane a point.
struct Lanes {
  __m128 x, y, z, w;
};

// Reads four points whatever the entry's count, which localA and localB have room for. Each load
// takes x, y, z and w as four adjacent floats.
Lanes transposed(const Vector* v) {
  __m128 r0 = _mm_loadu_ps(&v[0].x), r1 = _mm_loadu_ps(&v[1].x);
  __m128 r2 = _mm_loadu_ps(&v[2].x), r3 = _mm_loadu_ps(&v[3].x);
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  return {r0, r1, r2, r3};
}

// rotate(q, u) + t on each lane, operation for operation.
Lanes rotateMove(const Quaternion& q, const Lanes& u, const Vector& t) {
  const __m128 qx = _mm_set1_ps(q.v.x), qy = _mm_set1_ps(q.v.y), qz = _mm_set1_ps(q.v.z);
  const __m128 qw = _mm_set1_ps(q.v.w);
  const __m128 d =
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(qx, u.x), _mm_mul_ps(qy, u.y)), _mm_mul_ps(qz, u.z));
  const __m128 t1 = _mm_mul_ps(_mm_set1_ps(2.0f), d);
  const __m128 s2 = _mm_set1_ps(q.s * q.s - Dot(q.v, q.v));
  const __m128 k3 = _mm_set1_ps(2 * q.s);
  const __m128 cx = _mm_sub_ps(_mm_mul_ps(qy, u.z), _mm_mul_ps(qz, u.y));
  const __m128 cy = _mm_sub_ps(_mm_mul_ps(qz, u.x), _mm_mul_ps(qx, u.z));
  const __m128 cz = _mm_sub_ps(_mm_mul_ps(qx, u.y), _mm_mul_ps(qy, u.x));
  const auto axis = [&](__m128 qc, __m128 uc, __m128 cc, float tc) {
    const __m128 r =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(qc, t1), _mm_mul_ps(uc, s2)), _mm_mul_ps(cc, k3));
    return _mm_add_ps(r, _mm_set1_ps(tc));
  };
  // The cross product adds nothing to w, hence the zero in its place.
  return {axis(qx, u.x, cx, t.x), axis(qy, u.y, cy, t.y), axis(qz, u.z, cz, t.z),
          axis(qw, u.w, _mm_setzero_ps(), t.w)};
}
}  // namespace
#endif

static_assert(CachedPair::kMaxPoints == 4, "the points are carried four side by side");

void carryContacts(const CachedPair& entry, const QuatVec& poseA, const QuatVec& poseB,
                   Contact* out) {
  // The normal is stored in A's frame, so it turns with A alone; B's small turn since then does
  // not tilt it.
  const Vector normalW = rotate(poseA.q, entry.normal);
#if defined(NARROW_SSE2)
  // The four points side by side, each lane with the plain loop's operations in its order.
  const Lanes onB = rotateMove(poseB.q, transposed(entry.localB), poseB.t);
  const Lanes onA = rotateMove(poseA.q, transposed(entry.localA), poseA.t);
  const __m128 nx = _mm_set1_ps(normalW.x), ny = _mm_set1_ps(normalW.y);
  const __m128 nz = _mm_set1_ps(normalW.z), nw = _mm_set1_ps(normalW.w);
  // How far A's point lies beyond B's along the normal. With normal (1, 0, 0), A's x at 2 and B's
  // at 1.75 the depth is 0.25; with A's at 1.5 it is -0.25, which becomes 0.
  const __m128 between = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(onA.x, onB.x), nx),
                                               _mm_mul_ps(_mm_sub_ps(onA.y, onB.y), ny)),
                                    _mm_mul_ps(_mm_sub_ps(onA.z, onB.z), nz));
  // std::max(0, d): d where 0 < d, else 0 (a NaN or -0 too).
  const __m128 depth = _mm_max_ps(between, _mm_setzero_ps());
  __m128 bx = onB.x, by = onB.y, bz = onB.z, bw = onB.w;
  // A's point is rebuilt from B's instead of taken from onA, so the two differ only along the
  // normal and any sideways slip between them is dropped.
  __m128 ax = _mm_add_ps(bx, _mm_mul_ps(nx, depth)), ay = _mm_add_ps(by, _mm_mul_ps(ny, depth));
  __m128 az = _mm_add_ps(bz, _mm_mul_ps(nz, depth)), aw = _mm_add_ps(bw, _mm_mul_ps(nw, depth));
  _MM_TRANSPOSE4_PS(bx, by, bz, bw);
  _MM_TRANSPOSE4_PS(ax, ay, az, aw);
  const __m128 pointsB[4] = {bx, by, bz, bw}, pointsA[4] = {ax, ay, az, aw};
  alignas(16) float depths[4];
  _mm_store_ps(depths, depth);
  // Lanes from count on were computed too but are not written out.
  for (unsigned i = 0; i < entry.count; ++i) {
    Contact& c = out[i];
    c.normal = normalW;
    _mm_storeu_ps(&c.pointB.x, pointsB[i]);
    c.depth = depths[i];
    _mm_storeu_ps(&c.pointA.x, pointsA[i]);
  }
#else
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
#endif
}

bool PairCache::stillFits(const CachedPair& entry, const QuatVec& relative) {
  const Vector shift = relative.t - entry.relative.t;
  // Written as a negated less-than so that a NaN shift is refused as well.
  if (!(Dot(shift, shift) < kMaxShift * kMaxShift)) return false;
  // The rotation between the two is 2 acos of their quaternions' dot product.
  const Quaternion& p = relative.q;
  const Quaternion& q = entry.relative.q;
  const float dot = p.s * q.s + Dot(p.v, q.v);
  static const float kCosHalfTurn = std::cos(kMaxTurn / 2);
  // The absolute value is needed because q and -q are the same rotation. The limit is the cosine
  // of half the permitted turn, about 0.99985.
  return std::fabs(dot) > kCosHalfTurn;
}

void PairCache::rebuild(const std::vector<std::vector<uint32_t>*>& kept,
                        const std::vector<std::vector<CachedPair>*>& made) {
  size_t keptCount = 0, madeCount = 0;
  for (const std::vector<uint32_t>* list : kept) keptCount += list->size();
  for (const std::vector<CachedPair>* list : made) madeCount += list->size();
  // Each entry is kept at most once, so keeping as many as there are keeps them all.
  if (madeCount == 0 && keptCount == entries.size()) {
    // The lists are emptied here too, or their places would be counted again at the next rebuild.
    for (std::vector<uint32_t>* list : kept) list->clear();
    return;
  }
  spare.clear();
  spare.reserve(keptCount + madeCount);
  // Places index the old entries, so these are copied out before the swap. They are copied
  // unchanged, relative pose included, so small movements over many frames add up against the pose
  // the contacts were made at.
  for (std::vector<uint32_t>* list : kept) {
    for (const uint32_t place : *list) spare.push_back(entries[place]);
    list->clear();
  }
  for (std::vector<CachedPair>* list : made) {
    spare.insert(spare.end(), list->begin(), list->end());
    list->clear();
  }
  entries.swap(spare);
  // At least twice as many slots as entries: 20 entries need 40, so the size goes 16, 32, 64.
  size_t size = 16;
  while (size < 2 * entries.size()) size *= 2;
  index.assign(size, Slot{0, kEmpty});
  // Keys are not compared on insertion; a repeated key would take a second slot that find never
  // reaches.
  for (uint32_t e = 0; e < entries.size(); ++e) {
    size_t i = slotOf(entries[e].key);
    while (index[i].at != kEmpty) i = (i + 1) & (index.size() - 1);
    index[i] = {entries[e].key, e};
  }
}

// The index must go with the entries, since its slots hold places in them; find then returns null
// until the next rebuild that fills the table.
void PairCache::clear() {
  entries.clear();
  index.clear();
}

}  // namespace narrow
