// Axis generation of the pair test: face normals, edge products with their near-duplicates
// dropped, and the near test that drops them, in plain C++, SSE2 and AVX2 forms.
#include "narrow_axes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "collision_shapes.h"
#include "engine_assert.h"
#include "narrow_internal.h"
#include "narrow_simd.h"

namespace narrow {

namespace {

// The axis set's tolerance is fixed.
constexpr float kAxisTolerance = 1e-8f;
// Unused lanes of a block hold a value far from any vector tested.
constexpr float kFarAway = 1e30f;
constexpr size_t kLanes = 8, kBlock = 3 * kLanes;

// The scalar near test of one vector. Only whether some earlier vector is near counts, not which
// one, and every term is non-negative, so stopping once a partial sum is too far gives the same
// answer as the vector forms' whole sums (added in the same order); a NaN fails both.
bool near(float x, float y, float z, const Vector& c, float tolerance) {
  const float dx = std::fabs(x - c.x);
  if (NanOrAtLeast(dx, tolerance)) return false;
  const float dxy = dx + std::fabs(y - c.y);
  if (NanOrAtLeast(dxy, tolerance)) return false;
  return dxy + std::fabs(z - c.z) < tolerance;
}

inline bool containsNearScalar(const std::vector<float>& blocks, const Vector& c, float tolerance) {
  for (size_t k = 0; k < blocks.size(); k += kBlock) {
    const float* b = blocks.data() + k;
    for (size_t lane = 0; lane < kLanes; ++lane) {
      if (near(b[lane], b[kLanes + lane], b[2 * kLanes + lane], c, tolerance)) return true;
    }
  }
  return false;
}

#if defined(NARROW_SSE2)
inline bool containsNearSse2(const std::vector<float>& blocks, const Vector& c, float tolerance) {
  const __m128 cx = _mm_set1_ps(c.x), cy = _mm_set1_ps(c.y), cz = _mm_set1_ps(c.z);
  const __m128 tol = _mm_set1_ps(tolerance);
  const __m128 sign = _mm_set1_ps(-0.0f);
  const float* b = blocks.data();
  for (size_t k = 0; k < blocks.size(); k += kBlock) {
    for (size_t half = k; half < k + kLanes; half += 4) {
      const __m128 dx = _mm_andnot_ps(sign, _mm_sub_ps(_mm_loadu_ps(b + half), cx));
      const __m128 dy = _mm_andnot_ps(sign, _mm_sub_ps(_mm_loadu_ps(b + half + kLanes), cy));
      const __m128 dz = _mm_andnot_ps(sign, _mm_sub_ps(_mm_loadu_ps(b + half + 2 * kLanes), cz));
      const __m128 sum = _mm_add_ps(_mm_add_ps(dx, dy), dz);
      if (_mm_movemask_ps(_mm_cmplt_ps(sum, tol)) != 0) return true;
    }
  }
  return false;
}
#endif

#if defined(NARROW_AVX2)
__attribute__((target("avx2"))) inline bool containsNearAvx2(const std::vector<float>& blocks,
                                                             const Vector& c, float tolerance) {
  const __m256 cx = _mm256_set1_ps(c.x), cy = _mm256_set1_ps(c.y), cz = _mm256_set1_ps(c.z);
  const __m256 tol = _mm256_set1_ps(tolerance);
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const float* b = blocks.data();
  for (size_t k = 0; k < blocks.size(); k += kBlock) {
    const __m256 dx = _mm256_andnot_ps(sign, _mm256_sub_ps(_mm256_loadu_ps(b + k), cx));
    const __m256 dy = _mm256_andnot_ps(sign, _mm256_sub_ps(_mm256_loadu_ps(b + k + kLanes), cy));
    const __m256 dz =
        _mm256_andnot_ps(sign, _mm256_sub_ps(_mm256_loadu_ps(b + k + 2 * kLanes), cz));
    const __m256 sum = _mm256_add_ps(_mm256_add_ps(dx, dy), dz);
    if (_mm256_movemask_ps(_mm256_cmp_ps(sum, tol, _CMP_LT_OQ)) != 0) return true;
  }
  return false;
}
#endif

}  // namespace

bool NearList::containsNear(const Vector& c, float tolerance, Simd kind) const {
  ENGINE_ASSERT(simdAvailable(kind));
  switch (kind) {
#if defined(NARROW_AVX2)
    case Simd::kAvx2:
      return containsNearAvx2(blocks, c, tolerance);
#endif
#if defined(NARROW_SSE2)
    case Simd::kSse2:
      return containsNearSse2(blocks, c, tolerance);
#endif
    default:
      return containsNearScalar(blocks, c, tolerance);
  }
}

bool NearList::containsNear(const Vector& c, float tolerance) const {
  return containsNear(c, tolerance, simdInUse());
}

void NearList::clear() {
  blocks.clear();
  count = 0;
}

void NearList::add(const Vector& c) {
  const size_t lane = count % kLanes;
  if (lane == 0) blocks.resize(blocks.size() + kBlock, kFarAway);
  float* block = blocks.data() + blocks.size() - kBlock;
  block[lane] = c.x;
  block[kLanes + lane] = c.y;
  block[2 * kLanes + lane] = c.z;
  ++count;
}

// Which object is which is told by role, never by address: both sides may share one shape.
const std::vector<Vector>& AxisGenerator::directions(const CollisionComp& shape, bool isReference) {
  const std::vector<Vector>& stored = shape.edgeDirections.items;
  if (isReference) return stored;
  rotatedEdges.clear();
  for (const Vector& d : stored) rotatedEdges.push_back(rotate(rotation, d));
  return rotatedEdges;
}

void AxisGenerator::begin(const CollisionComp& l, const CollisionComp& f, bool refIsL,
                          const Quaternion& toReference) {
  shapeL = &l;
  shapeF = &f;
  referenceIsL = refIsL;
  rotation = toReference;
  stage = 0;
  outer = inner = 0;
  list.clear();
  owners.clear();
  axisColumns.clear();
  crossTolerance = 0.5f * (l.edgeDirections.tolerance + f.edgeDirections.tolerance);
}

bool AxisGenerator::next() { return advance(false); }

bool AxisGenerator::nextFace() { return advance(true); }

// Both edge sets, the non-reference one turned into the reference frame.
void AxisGenerator::startEdges() {
  edgesL = &directions(*shapeL, referenceIsL);
  edgesF = &directions(*shapeF, !referenceIsL);
  markNegatedRows();
  markAxisRows();
  crossColumns.clear();
  outer = inner = 0;
  stage = 5;
}

bool AxisGenerator::edgeProducts(EdgeProducts& out) {
  if (stage == 4) startEdges();
  if (stage != 5) return false;
  out = {edgesL, &skipRow, edgesF, &columns, outer, inner};
  return true;
}

// The loop takes column inner - 1 of row outer last (inner counts the columns taken).
void AxisGenerator::nextEdgesThrough(size_t row, size_t column) {
  while (stage == 5 && (outer < row || (outer == row && inner <= column)) && next()) {
  }
}

bool AxisGenerator::advance(bool facesOnly) {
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
          add(n, stage == 1 ? kFaceOfL : kFaceOfF);
          return true;
        }
      }
      ++stage;
      continue;
    }
    if (stage == 4) {
      if (facesOnly) return false;
      startEdges();
    }
    if (stage == 5) {
      if (facesOnly) return false;
      if (edgeAxis()) return true;
      ++stage;
    }
    return false;
  }
}

// The near test of the loop below, inlined into it for each kind.
template <Simd kind>
[[gnu::always_inline]] inline bool nearIn(const std::vector<float>& blocks, const Vector& c,
                                          float tolerance) {
#if defined(NARROW_AVX2)
  if constexpr (kind == Simd::kAvx2) return containsNearAvx2(blocks, c, tolerance);
#endif
#if defined(NARROW_SSE2)
  if constexpr (kind == Simd::kSse2) return containsNearSse2(blocks, c, tolerance);
#endif
  return containsNearScalar(blocks, c, tolerance);
}

// The edge products, L's edges in the outer loop and F's in the inner one, from where the last
// call stopped: true when one more axis was added.
template <Simd kind>
[[gnu::always_inline]] inline bool AxisGenerator::edgeAxisOf() {
  while (outer < edgesL->size()) {
    if (inner >= columns.size() || skipRow[outer]) {
      inner = 0;
      ++outer;
      continue;
    }
    const Vector c = Cross((*edgesL)[outer], (*edgesF)[columns[inner++]]);
    if (!(std::fabs(c.x) > 1e-8f && std::fabs(c.y) > 1e-8f && std::fabs(c.z) > 1e-8f)) {
      continue;
    }
    if (nearIn<kind>(crossColumns.blocks, c, crossTolerance)) continue;
    crossColumns.add(c);
    // Depths are compared across axes, so every axis must be a unit vector: the cross
    // product of two nearly parallel edges is tiny and would otherwise always give the
    // least depth, with a normal far from unit length.
    const Vector n = Normalized(c);
    if (!nearIn<kind>(axisColumns.blocks, n, kAxisTolerance)) {
      add(n, kEdgePair);
      return true;
    }
  }
  return false;
}

#if defined(NARROW_AVX2)
__attribute__((target("avx2"))) bool AxisGenerator::edgeAxisAvx2() {
  return edgeAxisOf<Simd::kAvx2>();
}
#endif

bool AxisGenerator::edgeAxis() {
  switch (simdInUse()) {
#if defined(NARROW_AVX2)
    case Simd::kAvx2:
      return edgeAxisAvx2();
#endif
#if defined(NARROW_SSE2)
    case Simd::kSse2:
      return edgeAxisOf<Simd::kSse2>();
#endif
    default:
      return edgeAxisOf<Simd::kScalar>();
  }
}

// Every axis goes through here, so the near test of the next one can run eight at a time.
void AxisGenerator::add(const Vector& n, AxisOwner owner) {
  ENGINE_ASSERT(std::fabs(Dot(n, n) - 1) < 1e-3f);
  list.push_back(n);
  owners.push_back(owner);
  axisColumns.add(n);
}

namespace {

bool negated(const Vector& a, const Vector& b) { return a.x == -b.x && a.y == -b.y && a.z == -b.z; }

}  // namespace

// Faces further apart than kApart in city-block distance, with no component beyond 2, stay
// further apart than the axis tolerance by orders of magnitude under any rotation whose
// quaternion has a squared norm in [0.5, 2]: the rotation shrinks the distance at most by the
// norm and a factor of the square root of 3, and its rounding moves each component by far
// less than 1e-4.
constexpr float kApart = 0.01f;

bool AxisGenerator::leadingFace(size_t i, Vector& axis) {
  const std::vector<Vector>& faces = shapeL->faceNormals.items;
  if (i >= faces.size()) return false;
  const FaceFacts& facts = faceFacts.get(faces, [](const std::vector<Vector>& list) {
    FaceFacts f;
    f.apart = f.farApart = true;
    for (size_t k = 0; k < list.size(); ++k) {
      const Vector& v = list[k];
      if (!(std::fabs(v.x) <= 2 && std::fabs(v.y) <= 2 && std::fabs(v.z) <= 2)) {
        f.farApart = false;
      }
      for (size_t j = 0; j < k; ++j) {
        const Vector& u = list[j];
        if (near(u.x, u.y, u.z, v, kAxisTolerance)) f.apart = false;
        const float d = std::fabs(u.x - v.x) + std::fabs(u.y - v.y) + std::fabs(u.z - v.z);
        if (!(d > kApart)) f.farApart = false;
      }
    }
    return f;
  });
  if (referenceIsL) {
    if (!facts.apart) return false;
    axis = faces[i];
    return true;
  }
  const float norm = rotation.s * rotation.s + Dot(rotation.v, rotation.v);
  if (!facts.farApart || !(norm >= 0.5f && norm <= 2)) return false;
  axis = rotate(rotation, faces[i]);
  return true;
}

namespace {

// Two zero coordinates (of either sign) make one coordinate of every product with the vector a
// difference of two products with zero: zero, or NaN beside an infinity or a NaN. The products'
// coordinate test rejects both, so such an edge's row or column can be passed over.
bool alongAnAxis(const Vector& e) { return (e.x == 0) + (e.y == 0) + (e.z == 0) >= 2; }

}  // namespace

void AxisGenerator::markAxisRows() {
  for (size_t i = 0; i < edgesL->size(); ++i)
    if (alongAnAxis((*edgesL)[i])) skipRow[i] = 1;
  columns.clear();
  for (uint32_t j = 0; j < edgesF->size(); ++j)
    if (!alongAnAxis((*edgesF)[j])) columns.push_back(j);
}

// Edge sets hold most directions in both signs. When L's edge i is exactly the negation of an
// earlier edge k and every edge of F has its exact negation in F, each product of row i equals
// bit for bit a product of row k (Cross(-l, f) = Cross(l, -f)); a vector already tested is
// always rejected again, by the same component test or by what made it near before, so the
// whole row can be passed over. Negation survives the rotation into the reference frame
// exactly, so the stored lists are compared.
void AxisGenerator::markNegatedRows() {
  const std::vector<Vector>& l = shapeL->edgeDirections.items;
  skipRow.assign(l.size(), 0);
  if (NanOrAtMost(crossTolerance, 0)) return;
  const auto work = [](const std::vector<Vector>& edges) {
    const auto hasNegation = [&](size_t i, size_t end) {
      for (size_t k = 0; k < end; ++k) {
        if (k != i && negated(edges[k], edges[i])) return true;
      }
      return false;
    };
    EdgeFacts facts;
    facts.negatesEarlier.assign(edges.size(), 0);
    facts.everyNegated = true;
    for (size_t i = 0; i < edges.size(); ++i) {
      facts.negatesEarlier[i] = hasNegation(i, i);
      if (!hasNegation(i, edges.size())) facts.everyNegated = false;
    }
    return facts;
  };
  if (!edgeFacts.get(shapeF->edgeDirections.items, work).everyNegated) return;
  const EdgeFacts& factsL = edgeFacts.get(l, work);
  std::copy(factsL.negatesEarlier.begin(), factsL.negatesEarlier.end(), skipRow.begin());
}

}  // namespace narrow
