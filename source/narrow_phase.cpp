// Separating-axis test on hull points: reference frame, axis order, axis cache, contacts.
#include "narrow_phase.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "broad_phase.h"
#include "collision_shapes.h"
#include "engine_assert.h"
#include "game_object.h"

namespace {

const CollisionComp* shapeOf(const GameObject& obj) {
  return obj.FindComponent<const CollisionComp>("CollisionComp");
}

// The scalar form of the near test, for builds without SSE2.
[[maybe_unused]] bool near(const Vector& a, const Vector& b, float tolerance) {
  const float dx = std::fabs(a.x - b.x);
  if (NanOrAtLeast(dx, tolerance)) return false;
  const float dxy = dx + std::fabs(a.y - b.y);
  if (NanOrAtLeast(dxy, tolerance)) return false;
  return dxy + std::fabs(a.z - b.z) < tolerance;
}

// The same arithmetic as Rotate, in a form the pair loop can inline.
inline Vector rotate(const Quaternion& q, const Vector& u) {
  return 2 * Dot(q.v, u) * q.v + (q.s * q.s - Dot(q.v, q.v)) * u + 2 * q.s * Cross(q.v, u);
}

inline Quaternion multiply(const Quaternion& p, const Quaternion& q) {
  return {p.s * q.s - Dot(p.v, q.v), p.s * q.v + q.s * p.v + Cross(p.v, q.v)};
}

// X^-1 composed with Y, as QuatVec's Inverse and product compute it.
inline QuatVec relative(const QuatVec& x, const QuatVec& y) {
  const Quaternion c = Conjugate(x.q);
  const Vector t = -rotate(c, x.t);
  return {multiply(c, y.q), rotate(c, y.t) + t};
}

// The projection interval of points on p, with the indices of the points that gave the
// minimum and the maximum. Extending from the first point, only a strictly lower or higher
// value moves an end, so the earliest point wins a tie; written without branches because
// which point wins is data-dependent.
struct Projection {
  float min, max;
  unsigned minIndex = 0, maxIndex = 0;
};

inline bool overlap(const Projection& a, const Projection& b) {
  return std::max(a.min, b.min) < std::min(a.max, b.max);
}

// Two interleaved chains halve the dependency between steps; merging them by value and then
// by index keeps the earliest point of an extreme.
Projection project(const std::vector<Vector>& points, const Vector& p) {
  ENGINE_ASSERT(!points.empty());
  const unsigned n = static_cast<unsigned>(points.size());
  Projection e, o;
  e.min = e.max = Dot(p, points[0]);
  o.min = o.max = n > 1 ? Dot(p, points[1]) : e.min;
  o.minIndex = o.maxIndex = n > 1 ? 1 : 0;
  unsigned i = 2;
  for (; i + 1 < n; i += 2) {
    const float de = Dot(p, points[i]);
    const float dn = Dot(p, points[i + 1]);
    const bool el = de<e.min, eh = de> e.max;
    const bool ol = dn<o.min, oh = dn> o.max;
    e.min = el ? de : e.min;
    e.minIndex = el ? i : e.minIndex;
    e.max = eh ? de : e.max;
    e.maxIndex = eh ? i : e.maxIndex;
    o.min = ol ? dn : o.min;
    o.minIndex = ol ? i + 1 : o.minIndex;
    o.max = oh ? dn : o.max;
    o.maxIndex = oh ? i + 1 : o.maxIndex;
  }
  if (i < n) {
    const float de = Dot(p, points[i]);
    if (de < e.min) e.min = de, e.minIndex = i;
    if (de > e.max) e.max = de, e.maxIndex = i;
  }
  Projection r;
  const bool oddMin = o.min < e.min || (o.min == e.min && o.minIndex < e.minIndex);
  r.min = oddMin ? o.min : e.min;
  r.minIndex = oddMin ? o.minIndex : e.minIndex;
  const bool oddMax = o.max > e.max || (o.max == e.max && o.maxIndex < e.maxIndex);
  r.max = oddMax ? o.max : e.max;
  r.maxIndex = oddMax ? o.maxIndex : e.maxIndex;
  return r;
}

// The quick test of a pair needs only the ends of each interval, not which points gave them,
// so the points are taken four at a time straight from their stored layout. The products add
// in Dot's order, so each value is the one project() sees; the ends can differ from its only in
// the sign of a zero, which no comparison or sum below tells apart. A NaN would make the order
// of comparisons matter, so then the caller falls back to project().
bool projectEnds(const std::vector<Vector>& points, const Vector& p, float& lo, float& hi) {
#if defined(__SSE2__)
  static_assert(sizeof(Vector) == 4 * sizeof(float), "points are read as four floats each");
  const size_t n = points.size();
  const float* data = &points[0].x;
  const __m128 px = _mm_set1_ps(p.x), py = _mm_set1_ps(p.y), pz = _mm_set1_ps(p.z);
  __m128 low = _mm_set1_ps(std::numeric_limits<float>::infinity());
  __m128 high = _mm_set1_ps(-std::numeric_limits<float>::infinity());
  __m128 nan = _mm_setzero_ps();
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128 x = _mm_loadu_ps(data + 4 * i);
    __m128 y = _mm_loadu_ps(data + 4 * i + 4);
    __m128 z = _mm_loadu_ps(data + 4 * i + 8);
    __m128 w = _mm_loadu_ps(data + 4 * i + 12);
    _MM_TRANSPOSE4_PS(x, y, z, w);
    const __m128 d =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(px, x), _mm_mul_ps(py, y)), _mm_mul_ps(pz, z));
    nan = _mm_or_ps(nan, _mm_cmpunord_ps(d, d));
    low = _mm_min_ps(low, d);
    high = _mm_max_ps(high, d);
  }
  alignas(16) float lows[4], highs[4];
  _mm_store_ps(lows, low);
  _mm_store_ps(highs, high);
  bool sawNaN = _mm_movemask_ps(nan) != 0;
  lo = std::min(std::min(lows[0], lows[1]), std::min(lows[2], lows[3]));
  hi = std::max(std::max(highs[0], highs[1]), std::max(highs[2], highs[3]));
  for (; i < n; ++i) {
    const float d = Dot(p, points[i]);
    sawNaN = sawNaN || d != d;
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  return !sawNaN;
#else
  (void)points, (void)p, (void)lo, (void)hi;
  return false;
#endif
}

// Points laid out by coordinate, padded with copies of the first point to a multiple of four:
// a copy ties with point 0 and a tie goes to the earlier point, so padding never wins.
void toColumns(const std::vector<Vector>& points, std::vector<float>& columns) {
  const size_t n = points.size();
  const size_t padded = (n + 3) & ~size_t{3};
  columns.resize(3 * padded);
  float* x = columns.data();
  float* y = x + padded;
  float* z = y + padded;
  for (size_t i = 0; i < padded; ++i) {
    const Vector& p = points[i < n ? i : 0];
    x[i] = p.x;
    y[i] = p.y;
    z[i] = p.z;
  }
}

// The projection of laid-out points: four lanes each keep their own earliest extreme, then the
// lanes are merged by value and, on a tie, by index, which is the earliest point overall. The
// dot products add in Dot's order, so the values are the same to the bit.
#if defined(__SSE2__)
struct LaneExtremes {
  __m128 lo = _mm_set1_ps(std::numeric_limits<float>::infinity());
  __m128 hi = _mm_set1_ps(-std::numeric_limits<float>::infinity());
  __m128i loIndex = _mm_setzero_si128(), hiIndex = _mm_setzero_si128();

  void step(__m128 d, __m128i index) {
    const __m128i lower = _mm_castps_si128(_mm_cmplt_ps(d, lo));
    const __m128i higher = _mm_castps_si128(_mm_cmpgt_ps(d, hi));
    lo = _mm_min_ps(d, lo);
    hi = _mm_max_ps(d, hi);
    loIndex = _mm_or_si128(_mm_and_si128(lower, index), _mm_andnot_si128(lower, loIndex));
    hiIndex = _mm_or_si128(_mm_and_si128(higher, index), _mm_andnot_si128(higher, hiIndex));
  }

  Projection merge() const {
    alignas(16) float los[4], his[4];
    alignas(16) unsigned loIs[4], hiIs[4];
    _mm_store_ps(los, lo);
    _mm_store_ps(his, hi);
    _mm_store_si128(reinterpret_cast<__m128i*>(loIs), loIndex);
    _mm_store_si128(reinterpret_cast<__m128i*>(hiIs), hiIndex);
    Projection r;
    r.min = los[0], r.minIndex = loIs[0], r.max = his[0], r.maxIndex = hiIs[0];
    for (int k = 1; k < 4; ++k) {
      if (los[k] < r.min || (los[k] == r.min && loIs[k] < r.minIndex)) {
        r.min = los[k], r.minIndex = loIs[k];
      }
      if (his[k] > r.max || (his[k] == r.max && hiIs[k] < r.maxIndex)) {
        r.max = his[k], r.maxIndex = hiIs[k];
      }
    }
    return r;
  }
};

struct ColumnView {
  const float* x;
  const float* y;
  const float* z;
  size_t padded;
  explicit ColumnView(const std::vector<float>& columns)
      : x(columns.data()),
        y(x + columns.size() / 3),
        z(y + columns.size() / 3),
        padded(columns.size() / 3) {}
  __m128 dots(size_t i, __m128 px, __m128 py, __m128 pz) const {
    return _mm_add_ps(
        _mm_add_ps(_mm_mul_ps(px, _mm_loadu_ps(x + i)), _mm_mul_ps(py, _mm_loadu_ps(y + i))),
        _mm_mul_ps(pz, _mm_loadu_ps(z + i)));
  }
};
#endif

[[maybe_unused]] Projection projectColumns(const std::vector<float>& columns, const Vector& p) {
#if defined(__SSE2__)
  const ColumnView c(columns);
  const __m128 px = _mm_set1_ps(p.x), py = _mm_set1_ps(p.y), pz = _mm_set1_ps(p.z);
  LaneExtremes e;
  __m128i index = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i four = _mm_set1_epi32(4);
  for (size_t i = 0; i < c.padded; i += 4) {
    e.step(c.dots(i, px, py, pz), index);
    index = _mm_add_epi32(index, four);
  }
  return e.merge();
#else
  const size_t padded = columns.size() / 3;
  const float* x = columns.data();
  const float* y = x + padded;
  const float* z = y + padded;
  Projection r;
  r.min = r.max = p.x * x[0] + p.y * y[0] + p.z * z[0];
  for (size_t i = 1; i < padded; ++i) {
    const float d = p.x * x[i] + p.y * y[i] + p.z * z[i];
    if (d < r.min) r.min = d, r.minIndex = static_cast<unsigned>(i);
    if (d > r.max) r.max = d, r.maxIndex = static_cast<unsigned>(i);
  }
  return r;
#endif
}

// Both bodies on one axis in one loop: each body's lanes form a chain of dependent minimum and
// maximum steps, and running two chains side by side lets each hide the other's latency. Each
// body's steps are the ones projectColumns takes, so the results are the same.
void projectBoth(const std::vector<float>& columnsA, const std::vector<float>& columnsB,
                 const Vector& p, Projection& spanA, Projection& spanB) {
#if defined(__SSE2__)
  const ColumnView a(columnsA), b(columnsB);
  const __m128 px = _mm_set1_ps(p.x), py = _mm_set1_ps(p.y), pz = _mm_set1_ps(p.z);
  LaneExtremes ea, eb;
  __m128i index = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i four = _mm_set1_epi32(4);
  const size_t both = std::min(a.padded, b.padded);
  size_t i = 0;
  for (; i < both; i += 4) {
    ea.step(a.dots(i, px, py, pz), index);
    eb.step(b.dots(i, px, py, pz), index);
    index = _mm_add_epi32(index, four);
  }
  for (size_t k = i; k < a.padded; k += 4) {
    ea.step(a.dots(k, px, py, pz), index);
    index = _mm_add_epi32(index, four);
  }
  index = _mm_add_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(static_cast<int>(i)));
  for (size_t k = i; k < b.padded; k += 4) {
    eb.step(b.dots(k, px, py, pz), index);
    index = _mm_add_epi32(index, four);
  }
  spanA = ea.merge();
  spanB = eb.merge();
#else
  spanA = projectColumns(columnsA, p);
  spanB = projectColumns(columnsB, p);
#endif
}

}  // namespace

// Cheaper than the generic set: the axis set's tolerance is fixed.
static constexpr float kAxisTolerance = 1e-8f;

// Which object is which is told by role, never by address: both sides may share one shape.
const std::vector<Vector>& NarrowPhase::directions(const CollisionComp& shape, bool faces,
                                                   bool isReference) {
  const std::vector<Vector>& stored = faces ? shape.faceNormals.items : shape.edgeDirections.items;
  if (isReference) return stored;
  std::vector<Vector>& out = faces ? rotatedFaces : rotatedEdges;
  out.clear();
  for (const Vector& d : stored) out.push_back(rotate(rotation, d));
  return out;
}

void NarrowPhase::beginAxes(const CollisionComp& l, const CollisionComp& f, bool refIsL,
                            const Quaternion& toReference) {
  shapeL = &l;
  shapeF = &f;
  referenceIsL = refIsL;
  rotation = toReference;
  stage = 0;
  outer = inner = 0;
  axes.clear();
  axisOwners.clear();
  axisColumns.clear();
  crossTolerance = 0.5f * (l.edgeDirections.tolerance + f.edgeDirections.tolerance);
}

bool NarrowPhase::generateAxis() {
  for (;;) {
    if (stage == 0 || stage == 2) {
      // Face normals of L (stage 0, 1) then of F (stage 2, 3).
      const CollisionComp& shape = stage == 0 ? *shapeL : *shapeF;
      facesCurrent = &shape.faceNormals.items;
      rotateFaces = (stage == 0) != referenceIsL;
      ++stage;
      outer = 0;
    }
    if (stage == 1 || stage == 3) {
      while (outer < facesCurrent->size()) {
        const Vector& stored = (*facesCurrent)[outer++];
        const Vector n = rotateFaces ? rotate(rotation, stored) : stored;
        if (!axisColumns.containsNear(n, kAxisTolerance)) {
          addAxis(n, stage == 1 ? kFaceOfL : kFaceOfF);
          return true;
        }
      }
      ++stage;
      continue;
    }
    if (stage == 4) {
      // Both edge sets, the non-reference one rotated into the reference frame. The rotated
      // copy lives in rotatedEdges, so L's and F's lists never both need it.
      edgesL = &directions(*shapeL, false, referenceIsL);
      edgesF = &directions(*shapeF, false, !referenceIsL);
      markNegatedRows();
      crossColumns.clear();
      outer = inner = 0;
      ++stage;
    }
    if (stage == 5) {
      while (outer < edgesL->size()) {
        if (inner >= edgesF->size() || skipRow[outer]) {
          inner = 0;
          ++outer;
          continue;
        }
        const Vector c = Cross((*edgesL)[outer], (*edgesF)[inner++]);
        if (!(std::fabs(c.x) > 1e-8f && std::fabs(c.y) > 1e-8f && std::fabs(c.z) > 1e-8f)) {
          continue;
        }
        if (crossColumns.containsNear(c, crossTolerance)) continue;
        crossColumns.add(c);
        // Depths are compared across axes, so every axis must be a unit vector: the cross
        // product of two nearly parallel edges is tiny and would otherwise always give the
        // least depth, with a normal far from unit length.
        const Vector n = Normalized(c);
        if (!axisColumns.containsNear(n, kAxisTolerance)) {
          addAxis(n, kEdgePair);
          return true;
        }
      }
      ++stage;
    }
    return false;
  }
}

// Only whether some earlier vector is near counts, not which one, so the vectors are kept in
// blocks of four laid out by coordinate (four x, four y, four z) and compared four at a time; the
// sum adds in the same order as near() and every term is non-negative, so the answer is the same (a
// component already too far makes the whole sum too far, and a NaN fails both tests). Unused lanes
// hold a far value.
static constexpr float kFarAway = 1e30f;

bool NarrowPhase::NearList::containsNear(const Vector& c, float tolerance) const {
  const size_t size = blocks.size();
#if defined(__SSE2__)
  const __m128 cx = _mm_set1_ps(c.x), cy = _mm_set1_ps(c.y), cz = _mm_set1_ps(c.z);
  const __m128 tol = _mm_set1_ps(tolerance);
  const __m128 sign = _mm_set1_ps(-0.0f);
  const float* b = blocks.data();
  for (size_t k = 0; k < size; k += 12) {
    const __m128 dx = _mm_andnot_ps(sign, _mm_sub_ps(_mm_loadu_ps(b + k), cx));
    const __m128 dy = _mm_andnot_ps(sign, _mm_sub_ps(_mm_loadu_ps(b + k + 4), cy));
    const __m128 dz = _mm_andnot_ps(sign, _mm_sub_ps(_mm_loadu_ps(b + k + 8), cz));
    const __m128 sum = _mm_add_ps(_mm_add_ps(dx, dy), dz);
    if (_mm_movemask_ps(_mm_cmplt_ps(sum, tol)) != 0) return true;
  }
  return false;
#else
  for (size_t k = 0; k < size; k += 12) {
    for (size_t lane = 0; lane < 4; ++lane) {
      const Vector v(blocks[k + lane], blocks[k + 4 + lane], blocks[k + 8 + lane]);
      if (near(v, c, tolerance)) return true;
    }
  }
  return false;
#endif
}

void NarrowPhase::NearList::clear() {
  blocks.clear();
  count = 0;
}

// One array of blocks grows by one block per four vectors, where three arrays grew by three.
void NarrowPhase::NearList::add(const Vector& c) {
  const size_t lane = count % 4;
  if (lane == 0) blocks.resize(blocks.size() + 12, kFarAway);
  float* block = blocks.data() + blocks.size() - 12;
  block[lane] = c.x;
  block[4 + lane] = c.y;
  block[8 + lane] = c.z;
  ++count;
}

// Every axis goes through here, so the near test of the next one can run four at a time.
void NarrowPhase::addAxis(const Vector& n, AxisOwner owner) {
  ENGINE_ASSERT(std::fabs(Dot(n, n) - 1) < 1e-3f);
  axes.push_back(n);
  axisOwners.push_back(owner);
  axisColumns.add(n);
}

// Edge sets hold most directions in both signs. When L's edge i is exactly the negation of an
// earlier edge k and every edge of F has its exact negation in F, each product of row i equals
// bit for bit a product of row k (Cross(-l, f) = Cross(l, -f)); a vector already tested is
// always rejected again, by the same component test or by what made it near before, so the
// whole row can be passed over. Negation survives the rotation into the reference frame
// exactly, so the stored lists are compared.
void NarrowPhase::markNegatedRows() {
  const std::vector<Vector>& l = shapeL->edgeDirections.items;
  const std::vector<Vector>& f = shapeF->edgeDirections.items;
  skipRow.assign(l.size(), 0);
  if (NanOrAtMost(crossTolerance, 0)) return;
  auto negated = [](const Vector& a, const Vector& b) {
    return a.x == -b.x && a.y == -b.y && a.z == -b.z;
  };
  auto hasNegation = [&](const std::vector<Vector>& set, size_t i, size_t end) {
    for (size_t k = 0; k < end; ++k) {
      if (k != i && negated(set[k], set[i])) return true;
    }
    return false;
  };
  for (size_t j = 0; j < f.size(); ++j) {
    if (!hasNegation(f, j, f.size())) return;
  }
  for (size_t i = 0; i < l.size(); ++i) skipRow[i] = hasNegation(l, i, i);
}

uint32_t NarrowPhase::nameId(const std::string& name) {
  const auto [it, added] = ids.try_emplace(name, static_cast<uint32_t>(ids.size()));
  return it->second;
}

uint32_t NarrowPhase::nameOrder(uint32_t id) {
  if (orderOfId.size() != ids.size()) {
    std::vector<const std::pair<const std::string, uint32_t>*> byName;
    byName.reserve(ids.size());
    for (const auto& entry : ids) byName.push_back(&entry);
    std::sort(byName.begin(), byName.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    orderOfId.assign(ids.size(), 0);
    for (uint32_t place = 0; place < byName.size(); ++place)
      orderOfId[byName[place]->second] = place;
  }
  return orderOfId[id];
}

size_t NarrowPhase::AxisCache::slotOf(uint64_t key) const {
  // Both ids must reach the low bits that pick the slot.
  uint64_t h = key;
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  h ^= h >> 31;
  return static_cast<size_t>(h) & (slots.size() - 1);
}

NarrowPhase::AxisSlot* NarrowPhase::AxisCache::find(uint64_t key) {
  return const_cast<AxisSlot*>(static_cast<const AxisCache*>(this)->find(key));
}

const NarrowPhase::AxisSlot* NarrowPhase::AxisCache::find(uint64_t key) const {
  if (slots.empty()) return nullptr;
  for (size_t i = slotOf(key);; i = (i + 1) & (slots.size() - 1)) {
    const Slot& s = slots[i];
    if (!s.used) return nullptr;
    if (s.key == key) return &s.value;
  }
}

void NarrowPhase::AxisCache::reserve(size_t more) {
  size_t size = std::max<size_t>(64, slots.size());
  while (2 * (count + more) > size) size *= 2;
  if (size == slots.size()) return;
  std::vector<Slot> old = std::move(slots);
  slots.assign(size, Slot());
  count = 0;
  for (const Slot& s : old) {
    if (s.used) insert(s.key) = s.value;
  }
}

NarrowPhase::AxisSlot& NarrowPhase::AxisCache::insert(uint64_t key) {
  if (AxisSlot* held = find(key)) return *held;
  if (2 * (count + 1) > slots.size()) reserve(1);
  size_t i = slotOf(key);
  while (slots[i].used) i = (i + 1) & (slots.size() - 1);
  slots[i].key = key;
  slots[i].used = true;
  ++count;
  return slots[i].value;
}

NarrowPhase::AxisSlot& NarrowPhase::axisSlot(const Side& a, const Side& b) {
  return cache.insert(pairKey(a.order < b.order, a.id, b.id));
}

NarrowPhase::AxisSlot* NarrowPhase::findAxisSlot(const Side& a, const Side& b) {
  return cache.find(pairKey(a.order < b.order, a.id, b.id));
}

size_t NarrowPhase::testPair(const GameObject& a, const GameObject& b, bool multipleContacts,
                             std::vector<Contact>& out) {
  const CollisionComp* shapeA = shapeOf(a);
  const CollisionComp* shapeB = shapeOf(b);
  if (!shapeA || !shapeB) return 0;
  const uint32_t idA = nameId(a.name), idB = nameId(b.name);
  return testShapes({a.name, idA, nameOrder(idA), *shapeA, QuatVec(a.orientation, a.position)},
                    {b.name, idB, nameOrder(idB), *shapeB, QuatVec(b.orientation, b.position)},
                    multipleContacts, out);
}

size_t NarrowPhase::testShapes(const Side& sideA, const Side& sideB, bool multipleContacts,
                               std::vector<Contact>& out) {
  return testWithSlot(sideA, sideB, multipleContacts, out, axisSlot(sideA, sideB));
}

size_t NarrowPhase::testWithSlot(const Side& sideA, const Side& sideB, bool multipleContacts,
                                 std::vector<Contact>& out, AxisSlot& slot) {
  const std::string& nameA = sideA.name;
  const std::string& nameB = sideB.name;
  const CollisionComp& a = sideA.shape;
  const CollisionComp& b = sideB.shape;
  const QuatVec& poseA = sideA.pose;
  const QuatVec& poseB = sideB.pose;
  axesTested = 0;
  if (a.hullPoints.empty() || b.hullPoints.empty()) return 0;

  // The larger point set stays as stored; only the smaller one is transformed.
  const bool referenceIsA = a.hullPoints.size() > b.hullPoints.size();
  referenceWasA = referenceIsA;
  const QuatVec& x = referenceIsA ? poseA : poseB;
  const QuatVec m = relative(x, referenceIsA ? poseB : poseA);
  const std::vector<Vector>& moving = referenceIsA ? b.hullPoints : a.hullPoints;
  const std::vector<Vector>& fixed = referenceIsA ? a.hullPoints : b.hullPoints;

  const bool aIsLarger = sideA.order > sideB.order;
  const CollisionComp& l = aIsLarger ? a : b;
  const CollisionComp& f = aIsLarger ? b : a;
  beginAxes(l, f, aIsLarger == referenceIsA, m.q);

  const size_t start = slot.known ? slot.axis : 0;
  const auto separatedBy = [&slot](size_t axis) {
    slot.axis = static_cast<unsigned>(axis);
    slot.known = true;
  };

  // Axes up to the cached one are generated first; if the list ends sooner, its length is
  // known and the start wraps as the modulus says.
  while (axes.size() <= start && generateAxis()) {
  }
  bool complete = axes.size() <= start;
  size_t count = axes.size();
  if (count == 0) return 0;

  // Most candidate pairs are apart along the axis tried first. Projecting the moving points
  // on that axis carried into their own frame spares transforming every one of them.
  {
    const Vector p = axes[complete ? start % count : start];
    const Vector pMoving = rotate(Conjugate(m.q), p);
    Projection onFixed, onMoving;
    if (!projectEnds(fixed, p, onFixed.min, onFixed.max) ||
        !projectEnds(moving, pMoving, onMoving.min, onMoving.max)) {
      onFixed = project(fixed, p);
      onMoving = project(moving, pMoving);
    }
    const float offset = Dot(p, m.t);
    onMoving.min += offset;
    onMoving.max += offset;
    if (!overlap(onFixed, onMoving)) {
      axesTested = 1;
      separatedBy(complete ? start % count : start);
      return 0;
    }
  }

  std::vector<Vector>& moved = referenceIsA ? pointsB : pointsA;
  moved.clear();
  for (const Vector& p : moving) moved.push_back(rotate(m.q, p) + m.t);
  const std::vector<Vector>& ptsA = referenceIsA ? a.hullPoints : pointsA;
  const std::vector<Vector>& ptsB = referenceIsA ? pointsB : b.hullPoints;
  toColumns(ptsA, columnsA);
  toColumns(ptsB, columnsB);

  Candidate best{0, Vector(), 0, 0, kFaceOfL};
  bool haveBest = false;
  for (size_t i = 0;; ++i) {
    if (!complete && i + start >= axes.size() && !generateAxis()) {
      complete = true;
      count = axes.size();
    }
    if (complete && i >= count) break;
    const size_t idx = complete ? (i + start) % count : i + start;
    const Vector p = axes[idx];
    ++axesTested;

    Projection spanA, spanB;
    projectBoth(columnsA, columnsB, p, spanA, spanB);
    if (!overlap(spanA, spanB)) {
      separatedBy(idx);
      return 0;
    }
    const float dPlus = spanA.max - spanB.min;
    const float dMinus = spanB.max - spanA.min;
    const Candidate c =
        dPlus <= dMinus ? Candidate{dPlus, p, spanA.maxIndex, spanB.minIndex, axisOwners[idx]}
                        : Candidate{dMinus, -p, spanA.minIndex, spanB.maxIndex, axisOwners[idx]};
    // Ties keep the axis tested first.
    if (!haveBest || c.depth < best.depth) {
      best = c;
      haveBest = true;
    }
  }
  if (!haveBest) return 0;

  const Vector normalW = rotate(x.q, best.normal);
  const size_t before = out.size();
  // The one contact of the pair's deepest points along the chosen axis.
  const auto addDeepestContact = [&] {
    Contact& c = out.emplace_back();
    c.nameA = nameA;
    c.nameB = nameB;
    c.pointB = rotate(x.q, ptsB[best.pointB]) + x.t;
    c.depth = best.depth;
    ENGINE_ASSERT(!(c.depth < 0));
    c.pointA = c.pointB + best.depth * normalW;
    c.normal = normalW;
  };
  if (!multipleContacts) {
    addDeepestContact();
    return 1;
  }

  // Several contacts: the points of one body that lie inside the other, near its deepest one
  // along the normal, each with its own depth. They are looked for first on the body that does
  // not own the face the normal came from: every point of the owner's face lies at the same
  // depth along its own normal, whatever is under it. A point must lie inside the other body
  // and below its surface: a face tilted against it, or wider than it, otherwise gives
  // contacts where it hangs clear, and their rows push the bodies apart where nothing touches.
  const auto collect = [&](bool incidentIsA) {
    const std::vector<Vector>& incident = incidentIsA ? ptsA : ptsB;
    const std::vector<Vector>& other = incidentIsA ? ptsB : ptsA;
    const CollisionComp& incidentShape = incidentIsA ? a : b;
    const CollisionComp& otherShape = incidentIsA ? b : a;
    const bool otherIsReference = incidentIsA ? !referenceIsA : referenceIsA;
    // Into the other body: from A into B when A's points are the incident ones.
    const Vector d = incidentIsA ? best.normal : -best.normal;

    slabs.clear();
    for (const Vector& stored : otherShape.faceNormals.items) {
      const Vector f = otherIsReference ? stored : rotate(m.q, stored);
      float reach = Dot(other[0], f);
      for (const Vector& p : other) reach = std::max(reach, Dot(p, f));
      slabs.push_back({f, reach});
    }
    // As wide as the band of the smaller body: corners of equal stacked faces drift across
    // each other's edges, but a point of a small body beyond the edge of a large one hangs in
    // the air.
    const float slack = 0.05f * std::min(a.radius, b.radius);
    const auto insideOther = [&](const Vector& q) {
      for (const Slab& s : slabs)
        if (Dot(q, s.normal) > s.reach + slack) return false;
      return true;
    };
    // The other body's point least far along d; the last of equal ones, as after a stable sort.
    unsigned surfaceIndex = 0;
    float surface = Dot(other[0], -d);
    for (unsigned i = 1; i < other.size(); ++i) {
      const float proj = Dot(other[i], -d);
      if (proj >= surface) surface = proj, surfaceIndex = i;
    }
    const Vector t = other[surfaceIndex];
    float deepest = Dot(incident[0], d);
    for (const Vector& p : incident) deepest = std::max(deepest, Dot(p, d));
    // Deepest first; among equal depths the later point comes first, as a stable ascending
    // sort walked backwards gives.
    const float band = 0.05f * incidentShape.radius;
    deepB.clear();
    for (unsigned i = 0; i < incident.size(); ++i) {
      const float proj = Dot(incident[i], d);
      if (deepest - proj < band && insideOther(incident[i])) deepB.emplace_back(proj, i);
    }
    std::sort(deepB.begin(), deepB.end(), [](const auto& u, const auto& v) {
      return u.first != v.first ? u.first > v.first : u.second > v.second;
    });
    for (const auto& [proj, i] : deepB) {
      const Vector& q = incident[i];
      // Signed: a point short of the other body's surface is apart from it.
      const float dist = Dot(q - t, d);
      if (NanOrAtMost(dist, 0)) continue;
      const Vector at = rotate(x.q, q) + x.t;
      Contact& c = out.emplace_back();
      c.nameA = nameA;
      c.nameB = nameB;
      c.depth = dist;
      if (incidentIsA) {
        c.pointA = at;
        c.pointB = at - dist * normalW;
      } else {
        c.pointB = at;
        c.pointA = at + dist * normalW;
      }
      c.normal = normalW;
    }
  };
  bool faceOfB = (best.owner == kFaceOfL && !aIsLarger) || (best.owner == kFaceOfF && aIsLarger);
  // When the other body has a face along the normal too, the axis was listed under whichever
  // name sorts first; of two parallel faces the larger body's is the one the other rests on.
  if (best.owner != kEdgePair && a.radius != b.radius) {
    const CollisionComp& other = faceOfB ? a : b;
    const bool otherIsReference = faceOfB == referenceIsA;
    for (const Vector& stored : other.faceNormals.items) {
      const Vector f = otherIsReference ? stored : rotate(m.q, stored);
      if (near(f, best.normal, kAxisTolerance) || near(f, -best.normal, kAxisTolerance)) {
        faceOfB = b.radius > a.radius;
        break;
      }
    }
  }
  collect(faceOfB);
  // Parallel faces of which the owner's is the smaller: its own corners are the ones inside.
  if (out.size() == before) collect(!faceOfB);
  // Edges crossing edges leave no corner inside the other body: the pair's own deepest points
  // then make the one contact.
  if (out.size() == before) addDeepestContact();
  return out.size() - before;
}

std::optional<unsigned> NarrowPhase::cachedAxis(const std::string& nameA,
                                                const std::string& nameB) const {
  const auto idA = ids.find(nameA), idB = ids.find(nameB);
  if (idA == ids.end() || idB == ids.end()) return std::nullopt;
  const AxisSlot* slot = cache.find(pairKey(nameA < nameB, idA->second, idB->second));
  if (!slot || !slot->known) return std::nullopt;
  return slot->axis;
}
