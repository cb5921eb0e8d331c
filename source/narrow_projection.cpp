// Projection loops of the pair test: plain C++, SSE2 and AVX2 forms of the same arithmetic.
// No form may fuse a product into a sum or reorder a sum (the build turns contraction off).
#include "narrow_projection.h"

#include <cmath>
#include <limits>

#include "engine_assert.h"
#include "narrow_simd.h"

namespace narrow {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Starting from (+inf, -inf) rather than from the first point lets a NaN take no part, as in
// the vector lanes; only a strictly lower or higher value moves an end.
Projection projectScalar(const PointColumns& c, const Vector& p) {
  const float* x = c.x();
  const float* y = c.y();
  const float* z = c.z();
  Projection r{kInf, -kInf};
  for (size_t i = 0; i < c.count(); ++i) {
    const float d = p.x * x[i] + p.y * y[i] + p.z * z[i];
    if (d < r.min) r.min = d, r.minIndex = static_cast<unsigned>(i);
    if (d > r.max) r.max = d, r.maxIndex = static_cast<unsigned>(i);
  }
  return r;
}

// The ends over the points from index from on, noting any NaN.
inline void extendEnds(const std::vector<Vector>& points, size_t from, const Vector& p, float& lo,
                       float& hi, bool& sawNaN) {
  for (size_t i = from; i < points.size(); ++i) {
    const float d = Dot(p, points[i]);
    sawNaN = sawNaN || d != d;
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
}

bool endsScalar(const std::vector<Vector>& points, const Vector& p, float& lo, float& hi) {
  bool sawNaN = false;
  lo = kInf, hi = -kInf;
  extendEnds(points, 0, p, lo, hi, sawNaN);
  return !sawNaN;
}

#if defined(NARROW_SSE2)
// Each lane keeps its earliest extreme; lanes are then merged by value and, on a tie, by
// index, which is the earliest point overall whatever the lane count.
void mergeLanes(const float* los, const unsigned* loIs, const float* his, const unsigned* hiIs,
                int lanes, Projection& r) {
  r.min = los[0], r.minIndex = loIs[0], r.max = his[0], r.maxIndex = hiIs[0];
  for (int k = 1; k < lanes; ++k) {
    if (los[k] < r.min || (los[k] == r.min && loIs[k] < r.minIndex)) {
      r.min = los[k], r.minIndex = loIs[k];
    }
    if (his[k] > r.max || (his[k] == r.max && hiIs[k] < r.maxIndex)) {
      r.max = his[k], r.maxIndex = hiIs[k];
    }
  }
}

struct Lanes4 {
  __m128 lo = _mm_set1_ps(kInf);
  __m128 hi = _mm_set1_ps(-kInf);
  __m128i loIndex = _mm_setzero_si128(), hiIndex = _mm_setzero_si128();

  // min and max return their second operand for a NaN or equal zeros: the lane keeps its own.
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
    mergeLanes(los, loIs, his, hiIs, 4, r);
    return r;
  }
};

inline __m128 dots4(const PointColumns& c, size_t i, __m128 px, __m128 py, __m128 pz) {
  return _mm_add_ps(
      _mm_add_ps(_mm_mul_ps(px, _mm_loadu_ps(c.x() + i)), _mm_mul_ps(py, _mm_loadu_ps(c.y() + i))),
      _mm_mul_ps(pz, _mm_loadu_ps(c.z() + i)));
}

// Two bodies side by side: each body's lanes form a chain of dependent steps, and running two
// chains at once lets each hide the other's latency.
void projectBothSse2(const PointColumns& a, const PointColumns& b, const Vector& p,
                     Projection& spanA, Projection& spanB) {
  const __m128 px = _mm_set1_ps(p.x), py = _mm_set1_ps(p.y), pz = _mm_set1_ps(p.z);
  Lanes4 ea, eb;
  const __m128i four = _mm_set1_epi32(4);
  __m128i index = _mm_setr_epi32(0, 1, 2, 3);
  const size_t both = std::min(a.padded(), b.padded());
  size_t i = 0;
  for (; i < both; i += 4) {
    ea.step(dots4(a, i, px, py, pz), index);
    eb.step(dots4(b, i, px, py, pz), index);
    index = _mm_add_epi32(index, four);
  }
  const __m128i rest = index;
  for (size_t k = i; k < a.padded(); k += 4) {
    ea.step(dots4(a, k, px, py, pz), index);
    index = _mm_add_epi32(index, four);
  }
  index = rest;
  for (size_t k = i; k < b.padded(); k += 4) {
    eb.step(dots4(b, k, px, py, pz), index);
    index = _mm_add_epi32(index, four);
  }
  spanA = ea.merge();
  spanB = eb.merge();
}

// Four stored points at a time, transposed from their x, y, z, w layout.
bool endsSse2(const std::vector<Vector>& points, const Vector& p, float& lo, float& hi) {
  static_assert(sizeof(Vector) == 4 * sizeof(float), "points are read as four floats each");
  const size_t n = points.size();
  const float* data = &points[0].x;
  const __m128 px = _mm_set1_ps(p.x), py = _mm_set1_ps(p.y), pz = _mm_set1_ps(p.z);
  __m128 low = _mm_set1_ps(kInf);
  __m128 high = _mm_set1_ps(-kInf);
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
  extendEnds(points, i, p, lo, hi, sawNaN);
  return !sawNaN;
}
#endif

#if defined(NARROW_AVX2)
#define NARROW_TARGET_AVX2 __attribute__((target("avx2")))

struct Lanes8 {
  __m256 lo, hi;
  __m256i loIndex, hiIndex;
};

NARROW_TARGET_AVX2 inline void start8(Lanes8& e) {
  e.lo = _mm256_set1_ps(kInf);
  e.hi = _mm256_set1_ps(-kInf);
  e.loIndex = _mm256_setzero_si256();
  e.hiIndex = _mm256_setzero_si256();
}

NARROW_TARGET_AVX2 inline void step8(Lanes8& e, __m256 d, __m256i index) {
  const __m256i lower = _mm256_castps_si256(_mm256_cmp_ps(d, e.lo, _CMP_LT_OQ));
  const __m256i higher = _mm256_castps_si256(_mm256_cmp_ps(d, e.hi, _CMP_GT_OQ));
  e.lo = _mm256_min_ps(d, e.lo);
  e.hi = _mm256_max_ps(d, e.hi);
  e.loIndex = _mm256_blendv_epi8(e.loIndex, index, lower);
  e.hiIndex = _mm256_blendv_epi8(e.hiIndex, index, higher);
}

// Of two (value, index) lanes, the lower value, or on equal values the lower index: an order
// with no ties between distinct bits (lanes hold no NaN), so merging in a tree picks what
// merging one lane after another does.
NARROW_TARGET_AVX2 inline void keepLower(__m128& v, __m128i& i, __m128 w, __m128i j) {
  const __m128 take = _mm_or_ps(
      _mm_cmplt_ps(w, v), _mm_and_ps(_mm_cmpeq_ps(w, v), _mm_castsi128_ps(_mm_cmpgt_epi32(i, j))));
  v = _mm_blendv_ps(v, w, take);
  i = _mm_blendv_epi8(i, j, _mm_castps_si128(take));
}

NARROW_TARGET_AVX2 inline void keepHigher(__m128& v, __m128i& i, __m128 w, __m128i j) {
  const __m128 take = _mm_or_ps(
      _mm_cmpgt_ps(w, v), _mm_and_ps(_mm_cmpeq_ps(w, v), _mm_castsi128_ps(_mm_cmpgt_epi32(i, j))));
  v = _mm_blendv_ps(v, w, take);
  i = _mm_blendv_epi8(i, j, _mm_castps_si128(take));
}

NARROW_TARGET_AVX2 inline Projection merge8(const Lanes8& e) {
  __m128 lo = _mm256_castps256_ps128(e.lo), hi = _mm256_castps256_ps128(e.hi);
  __m128i loI = _mm256_castsi256_si128(e.loIndex), hiI = _mm256_castsi256_si128(e.hiIndex);
  keepLower(lo, loI, _mm256_extractf128_ps(e.lo, 1), _mm256_extracti128_si256(e.loIndex, 1));
  keepHigher(hi, hiI, _mm256_extractf128_ps(e.hi, 1), _mm256_extracti128_si256(e.hiIndex, 1));
  keepLower(lo, loI, _mm_movehl_ps(lo, lo), _mm_unpackhi_epi64(loI, loI));
  keepHigher(hi, hiI, _mm_movehl_ps(hi, hi), _mm_unpackhi_epi64(hiI, hiI));
  keepLower(lo, loI, _mm_shuffle_ps(lo, lo, 1), _mm_shuffle_epi32(loI, 1));
  keepHigher(hi, hiI, _mm_shuffle_ps(hi, hi, 1), _mm_shuffle_epi32(hiI, 1));
  Projection r;
  r.min = _mm_cvtss_f32(lo);
  r.max = _mm_cvtss_f32(hi);
  r.minIndex = static_cast<unsigned>(_mm_cvtsi128_si32(loI));
  r.maxIndex = static_cast<unsigned>(_mm_cvtsi128_si32(hiI));
  return r;
}

NARROW_TARGET_AVX2 inline __m256 dots8(const PointColumns& c, size_t i, __m256 px, __m256 py,
                                       __m256 pz) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(px, _mm256_loadu_ps(c.x() + i)),
                                     _mm256_mul_ps(py, _mm256_loadu_ps(c.y() + i))),
                       _mm256_mul_ps(pz, _mm256_loadu_ps(c.z() + i)));
}

NARROW_TARGET_AVX2 void projectBothAvx2(const PointColumns& a, const PointColumns& b,
                                        const Vector& p, Projection& spanA, Projection& spanB) {
  const __m256 px = _mm256_set1_ps(p.x), py = _mm256_set1_ps(p.y), pz = _mm256_set1_ps(p.z);
  Lanes8 ea, eb;
  start8(ea);
  start8(eb);
  const __m256i eight = _mm256_set1_epi32(8);
  __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const size_t both = std::min(a.padded(), b.padded());
  size_t i = 0;
  for (; i < both; i += 8) {
    step8(ea, dots8(a, i, px, py, pz), index);
    step8(eb, dots8(b, i, px, py, pz), index);
    index = _mm256_add_epi32(index, eight);
  }
  const __m256i rest = index;
  for (size_t k = i; k < a.padded(); k += 8) {
    step8(ea, dots8(a, k, px, py, pz), index);
    index = _mm256_add_epi32(index, eight);
  }
  index = rest;
  for (size_t k = i; k < b.padded(); k += 8) {
    step8(eb, dots8(b, k, px, py, pz), index);
    index = _mm256_add_epi32(index, eight);
  }
  spanA = merge8(ea);
  spanB = merge8(eb);
}

// Eight stored points from index i on: each 128-bit half is transposed on its own, so the lanes
// hold the points out of order, which ends alone do not mind.
NARROW_TARGET_AVX2 inline void ends8(const float* data, size_t i, __m256 px, __m256 py, __m256 pz,
                                     __m256& low, __m256& high, __m256& nan) {
  const __m256 q01 = _mm256_loadu_ps(data + 4 * i);
  const __m256 q23 = _mm256_loadu_ps(data + 4 * i + 8);
  const __m256 q45 = _mm256_loadu_ps(data + 4 * i + 16);
  const __m256 q67 = _mm256_loadu_ps(data + 4 * i + 24);
  const __m256 xy02 = _mm256_unpacklo_ps(q01, q23);
  const __m256 xy46 = _mm256_unpacklo_ps(q45, q67);
  const __m256 zw02 = _mm256_unpackhi_ps(q01, q23);
  const __m256 zw46 = _mm256_unpackhi_ps(q45, q67);
  const __m256 x = _mm256_shuffle_ps(xy02, xy46, 0x44);
  const __m256 y = _mm256_shuffle_ps(xy02, xy46, 0xEE);
  const __m256 z = _mm256_shuffle_ps(zw02, zw46, 0x44);
  const __m256 d = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(px, x), _mm256_mul_ps(py, y)),
                                 _mm256_mul_ps(pz, z));
  nan = _mm256_or_ps(nan, _mm256_cmp_ps(d, d, _CMP_UNORD_Q));
  low = _mm256_min_ps(low, d);
  high = _mm256_max_ps(high, d);
}

// The last eight points are taken as one more group even where it overlaps the one before:
// a point seen twice changes no end.
NARROW_TARGET_AVX2 bool endsAvx2(const std::vector<Vector>& points, const Vector& p, float& lo,
                                 float& hi) {
  const size_t n = points.size();
  if (n < 8) return endsScalar(points, p, lo, hi);
  const float* data = &points[0].x;
  const __m256 px = _mm256_set1_ps(p.x), py = _mm256_set1_ps(p.y), pz = _mm256_set1_ps(p.z);
  __m256 low = _mm256_set1_ps(kInf);
  __m256 high = _mm256_set1_ps(-kInf);
  __m256 nan = _mm256_setzero_ps();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) ends8(data, i, px, py, pz, low, high, nan);
  if (i < n) ends8(data, n - 8, px, py, pz, low, high, nan);
  if (_mm256_movemask_ps(nan) != 0) return false;
  __m128 l = _mm_min_ps(_mm256_castps256_ps128(low), _mm256_extractf128_ps(low, 1));
  __m128 h = _mm_max_ps(_mm256_castps256_ps128(high), _mm256_extractf128_ps(high, 1));
  l = _mm_min_ps(l, _mm_movehl_ps(l, l));
  h = _mm_max_ps(h, _mm_movehl_ps(h, h));
  lo = _mm_cvtss_f32(_mm_min_ss(l, _mm_shuffle_ps(l, l, 1)));
  hi = _mm_cvtss_f32(_mm_max_ss(h, _mm_shuffle_ps(h, h, 1)));
  return true;
}

// Eight axes a lane each, every point against all of them: no sums across lanes. A NaN value
// is passed over by min and max (they return their second operand then).
NARROW_TARGET_AVX2 inline void ends8Axes(const std::vector<Vector>& points, __m256 px, __m256 py,
                                         __m256 pz, __m256& low, __m256& high) {
  low = _mm256_set1_ps(kInf);
  high = _mm256_set1_ps(-kInf);
  for (const Vector& q : points) {
    const __m256 d = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(px, _mm256_set1_ps(q.x)),
                                                 _mm256_mul_ps(py, _mm256_set1_ps(q.y))),
                                   _mm256_mul_ps(pz, _mm256_set1_ps(q.z)));
    low = _mm256_min_ps(d, low);
    high = _mm256_max_ps(d, high);
  }
}

NARROW_TARGET_AVX2 void cornerDepthsAvx2(const std::vector<Vector>& axes,
                                         const std::vector<Vector>& a, const std::vector<Vector>& b,
                                         float* depth) {
  for (size_t k = 0; k < axes.size(); k += 8) {
    alignas(32) float x[8] = {}, y[8] = {}, z[8] = {}, out[8];
    const size_t lanes = std::min<size_t>(8, axes.size() - k);
    for (size_t l = 0; l < lanes; ++l) {
      x[l] = axes[k + l].x;
      y[l] = axes[k + l].y;
      z[l] = axes[k + l].z;
    }
    const __m256 px = _mm256_load_ps(x), py = _mm256_load_ps(y), pz = _mm256_load_ps(z);
    __m256 loA, hiA, loB, hiB;
    ends8Axes(a, px, py, pz, loA, hiA);
    ends8Axes(b, px, py, pz, loB, hiB);
    // Open intervals only: then neither difference is inf - inf.
    const __m256 open =
        _mm256_and_ps(_mm256_cmp_ps(loA, hiA, _CMP_LT_OQ), _mm256_cmp_ps(loB, hiB, _CMP_LT_OQ));
    const __m256 least = _mm256_min_ps(_mm256_sub_ps(hiA, loB), _mm256_sub_ps(hiB, loA));
    _mm256_store_ps(out, _mm256_blendv_ps(_mm256_set1_ps(-kInf), least, open));
    for (size_t l = 0; l < lanes; ++l) depth[k + l] = out[l];
  }
}
#endif

void cornerDepthsScalar(const std::vector<Vector>& axes, const std::vector<Vector>& a,
                        const std::vector<Vector>& b, float* depth) {
  const auto ends = [](const std::vector<Vector>& points, const Vector& p, float& lo, float& hi) {
    lo = kInf;
    hi = -kInf;
    for (const Vector& q : points) {
      const float d = Dot(p, q);
      if (d < lo) lo = d;
      if (d > hi) hi = d;
    }
  };
  for (size_t k = 0; k < axes.size(); ++k) {
    float loA, hiA, loB, hiB;
    ends(a, axes[k], loA, hiA);
    ends(b, axes[k], loB, hiB);
    depth[k] = loA < hiA && loB < hiB ? std::min(hiA - loB, hiB - loA) : -kInf;
  }
}

// The edge products' test. With u the unit roundoff, R the largest coordinate magnitude among
// the points and N = c / |c| for a product c (its value as computed):
// - the list's axis n = c * (1 / Length(c)) has each coordinate within 6u of N's (a sum of
//   squares, a root, a reciprocal, a product), and a projection Dot(n, x) adds 3u of the terms'
//   sizes: it lies within 16uR of N . x; so do the ends, the differences of ends within 32uR,
//   and their rounding adds at most 4uR. The corner depth along n is then above bound when the
//   exact depth along N is above bound + 36uR, and an interval whose exact width along N is
//   above 36uR is open (not flat), as the depth requires;
// - worked out on c, each projection lies within 3u |c|_1 R <= 5.2uR |c| of c . x, and a
//   difference of ends within 14uR |c| of the exact one.
// So a depth and widths above (bound + 64uR) |c| and 64uR |c| on c are enough. Both sides are
// positive and compared squared, |c|^2 by the rounded sum of squares, with 0.1 % to spare for
// the rounding of the squares; a NaN or an overflow fails the comparison.
struct EdgeTest {
  float depth2, width2;  // (bound + 64uR)^2 and (64uR)^2, times 1.001
};

bool edgeTestFor(const std::vector<Vector>& a, const std::vector<Vector>& b, float bound,
                 EdgeTest& test) {
  if (!(bound > 0) || a.empty() || b.empty()) return false;
  float reach = 0;
  for (const std::vector<Vector>* points : {&a, &b}) {
    for (const Vector& q : *points) {
      for (const float v : {q.x, q.y, q.z}) {
        if (!(std::fabs(v) <= 1e15f)) return false;  // NaN included
        reach = std::max(reach, std::fabs(v));
      }
    }
  }
  const double margin = 64 * 0x1p-24 * static_cast<double>(reach);
  const double depth = static_cast<double>(bound) + margin;
  test.depth2 = static_cast<float>(depth * depth * 1.001);
  test.width2 = static_cast<float>(margin * margin * 1.001);
  return true;
}

// The highest value over a box's corners (+-h.x, +-h.y, +-h.z) along c, exactly so for exact
// values; rounded, within 3u of the sum of the terms, as a projection is.
inline float boxReach(const Vector& h, const Vector& c) {
  return h.x * std::fabs(c.x) + h.y * std::fabs(c.y) + h.z * std::fabs(c.z);
}

inline void endsOf(const std::vector<Vector>& points, const Vector* box, const Vector& c, float& lo,
                   float& hi) {
  if (box) {
    hi = boxReach(*box, c);
    lo = -hi;
    return;
  }
  lo = kInf, hi = -kInf;
  for (const Vector& q : points) {
    const float d = Dot(c, q);
    lo = std::min(d, lo);
    hi = std::max(d, hi);
  }
}

// Whether the product may be an axis: its coordinates pass the list's test. One that passes
// but is not finite cannot be shown anything about.
inline bool candidate(const Vector& c, bool& finite) {
  if (!(std::fabs(c.x) > 1e-8f && std::fabs(c.y) > 1e-8f && std::fabs(c.z) > 1e-8f)) return false;
  finite = std::fabs(c.x) <= 1e15f && std::fabs(c.y) <= 1e15f && std::fabs(c.z) <= 1e15f;
  return true;
}

// With last, every product is looked at and the place of the last one not shown is kept in it;
// without, the first such ends the test. False where nothing can be shown.
bool edgeDepthsAboveScalar(const EdgeProductSets& edges, const std::vector<Vector>& a,
                           const Vector* boxA, const std::vector<Vector>& b, const Vector* boxB,
                           const EdgeTest& test, EdgePlace* last) {
  const std::vector<Vector>& l = edges.l;
  const std::vector<Vector>& f = edges.f;
  const std::vector<uint32_t>& columns = edges.columns;
  for (size_t i = edges.row; i < l.size(); ++i) {
    if (edges.skipRow[i]) continue;
    for (size_t k = i == edges.row ? edges.column : 0; k < columns.size(); ++k) {
      const Vector c = Cross(l[i], f[columns[k]]);
      bool finite = false;
      if (!candidate(c, finite)) continue;
      if (!finite) return false;
      float loA, hiA, loB, hiB;
      endsOf(a, boxA, c, loA, hiA);
      endsOf(b, boxB, c, loB, hiB);
      const float square = Dot(c, c);
      const float depth = std::min(hiA - loB, hiB - loA);
      const float widthA = hiA - loA, widthB = hiB - loB;
      if (!(depth > 0 && widthA > 0 && widthB > 0 && depth * depth > test.depth2 * square &&
            widthA * widthA > test.width2 * square && widthB * widthB > test.width2 * square)) {
        if (!last) return false;
        *last = {i, k, true};
      }
    }
  }
  return true;
}

#if defined(NARROW_AVX2)
NARROW_TARGET_AVX2 inline __m256 absolute(__m256 v) {
  return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v);
}

NARROW_TARGET_AVX2 inline void endsOf8(const std::vector<Vector>& points, const Vector* box,
                                       __m256 cx, __m256 cy, __m256 cz, __m256& lo, __m256& hi) {
  if (box) {
    hi = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(box->x), absolute(cx)),
                                     _mm256_mul_ps(_mm256_set1_ps(box->y), absolute(cy))),
                       _mm256_mul_ps(_mm256_set1_ps(box->z), absolute(cz)));
    lo = _mm256_xor_ps(hi, _mm256_set1_ps(-0.0f));
    return;
  }
  ends8Axes(points, cx, cy, cz, lo, hi);
}

// Each row against eight columns at a time, a product a lane: the lanes past the last column,
// and the products that are no axis, take no part.
NARROW_TARGET_AVX2 bool edgeDepthsAboveAvx2(const EdgeProductSets& edges,
                                            const std::vector<Vector>& a, const Vector* boxA,
                                            const std::vector<Vector>& b, const Vector* boxB,
                                            const EdgeTest& test, EdgePlace* last) {
  const std::vector<Vector>& l = edges.l;
  const std::vector<Vector>& f = edges.f;
  const std::vector<uint32_t>& columns = edges.columns;
  const size_t groups = (columns.size() + 7) / 8;
  alignas(32) float fx[8 * 8], fy[8 * 8], fz[8 * 8];
  if (groups > 8) return edgeDepthsAboveScalar(edges, a, boxA, b, boxB, test, last);
  for (size_t k = 0; k < 8 * groups; ++k) {
    const Vector& e = f[columns[k < columns.size() ? k : 0]];
    fx[k] = e.x, fy[k] = e.y, fz[k] = e.z;
  }
  const __m256 depth2 = _mm256_set1_ps(test.depth2), width2 = _mm256_set1_ps(test.width2);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 small = _mm256_set1_ps(1e-8f), large = _mm256_set1_ps(1e15f);
  for (size_t i = edges.row; i < l.size(); ++i) {
    if (edges.skipRow[i]) continue;
    const __m256 lx = _mm256_set1_ps(l[i].x), ly = _mm256_set1_ps(l[i].y),
                 lz = _mm256_set1_ps(l[i].z);
    for (size_t g = 0; g < groups; ++g) {
      const __m256 gx = _mm256_load_ps(fx + 8 * g), gy = _mm256_load_ps(fy + 8 * g),
                   gz = _mm256_load_ps(fz + 8 * g);
      // Cross(l, f), as Cross computes it.
      const __m256 cx = _mm256_sub_ps(_mm256_mul_ps(ly, gz), _mm256_mul_ps(lz, gy));
      const __m256 cy = _mm256_sub_ps(_mm256_mul_ps(lz, gx), _mm256_mul_ps(lx, gz));
      const __m256 cz = _mm256_sub_ps(_mm256_mul_ps(lx, gy), _mm256_mul_ps(ly, gx));
      int used = columns.size() - 8 * g >= 8 ? 0xff : (1 << (columns.size() - 8 * g)) - 1;
      // In the first row, the columns before the first one taken.
      if (i == edges.row && edges.column > 8 * g)
        used &= edges.column >= 8 * g + 8 ? 0 : ~((1 << (edges.column - 8 * g)) - 1);
      const __m256 ax = absolute(cx), ay = absolute(cy), az = absolute(cz);
      const int axis = used & _mm256_movemask_ps(_mm256_and_ps(
                                  _mm256_cmp_ps(ax, small, _CMP_GT_OQ),
                                  _mm256_and_ps(_mm256_cmp_ps(ay, small, _CMP_GT_OQ),
                                                _mm256_cmp_ps(az, small, _CMP_GT_OQ))));
      if (axis == 0) continue;
      const int finite =
          _mm256_movemask_ps(_mm256_and_ps(_mm256_cmp_ps(ax, large, _CMP_LE_OQ),
                                           _mm256_and_ps(_mm256_cmp_ps(ay, large, _CMP_LE_OQ),
                                                         _mm256_cmp_ps(az, large, _CMP_LE_OQ))));
      if ((axis & ~finite) != 0) return false;
      __m256 loA, hiA, loB, hiB;
      endsOf8(a, boxA, cx, cy, cz, loA, hiA);
      endsOf8(b, boxB, cx, cy, cz, loB, hiB);
      const __m256 square = _mm256_add_ps(
          _mm256_add_ps(_mm256_mul_ps(cx, cx), _mm256_mul_ps(cy, cy)), _mm256_mul_ps(cz, cz));
      const __m256 depth = _mm256_min_ps(_mm256_sub_ps(hiA, loB), _mm256_sub_ps(hiB, loA));
      const __m256 widthA = _mm256_sub_ps(hiA, loA), widthB = _mm256_sub_ps(hiB, loB);
      __m256 ok = _mm256_and_ps(_mm256_cmp_ps(depth, zero, _CMP_GT_OQ),
                                _mm256_and_ps(_mm256_cmp_ps(widthA, zero, _CMP_GT_OQ),
                                              _mm256_cmp_ps(widthB, zero, _CMP_GT_OQ)));
      ok = _mm256_and_ps(ok, _mm256_cmp_ps(_mm256_mul_ps(depth, depth),
                                           _mm256_mul_ps(depth2, square), _CMP_GT_OQ));
      ok = _mm256_and_ps(ok, _mm256_cmp_ps(_mm256_mul_ps(widthA, widthA),
                                           _mm256_mul_ps(width2, square), _CMP_GT_OQ));
      ok = _mm256_and_ps(ok, _mm256_cmp_ps(_mm256_mul_ps(widthB, widthB),
                                           _mm256_mul_ps(width2, square), _CMP_GT_OQ));
      const int failed = axis & ~_mm256_movemask_ps(ok);
      if (failed != 0) {
        if (!last) return false;
        *last = {i, 8 * g + static_cast<size_t>(31 - __builtin_clz(failed)), true};
      }
    }
  }
  return true;
}
#endif

}  // namespace

namespace {

bool edgeDepthsAbove(const EdgeProductSets& edges, const CornerSet& a, const CornerSet& b,
                     float bound, Simd kind, EdgePlace* last) {
  ENGINE_ASSERT(simdAvailable(kind));
  ENGINE_ASSERT(edges.skipRow.size() == edges.l.size());
  EdgeTest test;
  if (!edgeTestFor(a.points, b.points, bound, test)) return false;
#if defined(NARROW_AVX2)
  if (kind == Simd::kAvx2) {
    return edgeDepthsAboveAvx2(edges, a.points, a.box, b.points, b.box, test, last);
  }
#endif
  return edgeDepthsAboveScalar(edges, a.points, a.box, b.points, b.box, test, last);
}

}  // namespace

bool edgeCornerDepthsAbove(const EdgeProductSets& edges, const CornerSet& a, const CornerSet& b,
                           float bound, Simd kind) {
  return edgeDepthsAbove(edges, a, b, bound, kind, nullptr);
}

bool lastEdgeNotAbove(const EdgeProductSets& edges, const CornerSet& a, const CornerSet& b,
                      float bound, EdgePlace& last, Simd kind) {
  last = EdgePlace();
  return edgeDepthsAbove(edges, a, b, bound, kind, &last);
}

bool lastEdgeNotAbove(const EdgeProductSets& edges, const CornerSet& a, const CornerSet& b,
                      float bound, EdgePlace& last) {
  return lastEdgeNotAbove(edges, a, b, bound, last, simdInUse());
}

bool edgeCornerDepthsAbove(const EdgeProductSets& edges, const CornerSet& a, const CornerSet& b,
                           float bound) {
  return edgeCornerDepthsAbove(edges, a, b, bound, simdInUse());
}

bool boxHalfOf(const std::vector<Vector>& corners, Vector& half) {
  if (corners.size() != 8) return false;
  half = Vector(std::fabs(corners[0].x), std::fabs(corners[0].y), std::fabs(corners[0].z));
  if (!(half.x > 0 && half.y > 0 && half.z > 0) ||
      !(half.x <= 1e15f && half.y <= 1e15f && half.z <= 1e15f))
    return false;
  unsigned signs = 0;
  for (const Vector& c : corners) {
    if (std::fabs(c.x) != half.x || std::fabs(c.y) != half.y || std::fabs(c.z) != half.z)
      return false;
    signs |= 1u << ((c.x > 0) | (c.y > 0) << 1 | (c.z > 0) << 2);
  }
  return signs == 0xff;
}

void PointColumns::assign(const std::vector<Vector>& list) {
  points = list.size();
  stride = (points + kPad - 1) / kPad * kPad;
  values.resize(3 * stride);
  float* x = values.data();
  float* y = x + stride;
  float* z = y + stride;
  for (size_t i = 0; i < stride; ++i) {
    const Vector& q = list[i < points ? i : 0];
    x[i] = q.x;
    y[i] = q.y;
    z[i] = q.z;
  }
}

void projectBoth(const PointColumns& a, const PointColumns& b, const Vector& p, Projection& spanA,
                 Projection& spanB, Simd kind) {
  ENGINE_ASSERT(simdAvailable(kind));
  switch (kind) {
#if defined(NARROW_AVX2)
    case Simd::kAvx2:
      projectBothAvx2(a, b, p, spanA, spanB);
      return;
#endif
#if defined(NARROW_SSE2)
    case Simd::kSse2:
      projectBothSse2(a, b, p, spanA, spanB);
      return;
#endif
    default:
      spanA = projectScalar(a, p);
      spanB = projectScalar(b, p);
  }
}

bool projectEnds(const std::vector<Vector>& points, const Vector& p, float& lo, float& hi,
                 Simd kind) {
  ENGINE_ASSERT(!points.empty() && simdAvailable(kind));
  switch (kind) {
#if defined(NARROW_AVX2)
    case Simd::kAvx2:
      return endsAvx2(points, p, lo, hi);
#endif
#if defined(NARROW_SSE2)
    case Simd::kSse2:
      return endsSse2(points, p, lo, hi);
#endif
    default:
      return endsScalar(points, p, lo, hi);
  }
}

void projectBoth(const PointColumns& a, const PointColumns& b, const Vector& p, Projection& spanA,
                 Projection& spanB) {
  projectBoth(a, b, p, spanA, spanB, simdInUse());
}

bool projectEnds(const std::vector<Vector>& points, const Vector& p, float& lo, float& hi) {
  return projectEnds(points, p, lo, hi, simdInUse());
}

void cornerDepths(const std::vector<Vector>& axes, const std::vector<Vector>& a,
                  const std::vector<Vector>& b, std::vector<float>& depth, Simd kind) {
  ENGINE_ASSERT(simdAvailable(kind));
  depth.resize(axes.size());
#if defined(NARROW_AVX2)
  if (kind == Simd::kAvx2) return cornerDepthsAvx2(axes, a, b, depth.data());
#endif
  cornerDepthsScalar(axes, a, b, depth.data());
}

void cornerDepths(const std::vector<Vector>& axes, const std::vector<Vector>& a,
                  const std::vector<Vector>& b, std::vector<float>& depth) {
  cornerDepths(axes, a, b, depth, simdInUse());
}

void spanFromFirst(const std::vector<Vector>& points, const Vector& p, float& lo, float& hi) {
  ENGINE_ASSERT(!points.empty());
  lo = hi = Dot(p, points[0]);
  for (size_t i = 1; i < points.size(); ++i) {
    const float d = Dot(p, points[i]);
    if (d < lo) lo = d;
    if (d > hi) hi = d;
  }
}

}  // namespace narrow
