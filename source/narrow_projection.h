// Projection of hull points on a candidate axis for the pair test: the interval with the
// earliest point at each end, and the ends alone for the first-axis shortcut.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "math3d.h"

namespace narrow {

enum class Simd : int;  // narrow_simd.h

// The projection interval of points on an axis, with the indices of the points that gave the
// minimum and the maximum. Extending from the first point, only a strictly lower or higher
// value moves an end, so the earliest point wins a tie.
struct Projection {
  float min, max;
  unsigned minIndex = 0, maxIndex = 0;
};

inline bool overlap(const Projection& a, const Projection& b) {
  return std::max(a.min, b.min) < std::min(a.max, b.max);
}

// Points laid out by coordinate (every x, then every y, then every z), padded with copies of
// the first point to a multiple of eight: a copy ties with point 0 and a tie goes to the earlier
// point, so padding never wins.
class PointColumns {
 public:
  static constexpr size_t kPad = 8;
  void assign(const std::vector<Vector>& points);
  size_t count() const { return points; }
  size_t padded() const { return stride; }
  const float* x() const { return values.data(); }
  const float* y() const { return values.data() + stride; }
  const float* z() const { return values.data() + 2 * stride; }

 private:
  std::vector<float> values;
  size_t points = 0, stride = 0;
};

// Both bodies on one axis. The dot products add in Dot's order, so every value is Dot's to the
// bit, and every kind gives the same interval and indices. A NaN value takes no part; a body
// whose every value is NaN gets the empty interval (+inf, -inf) with indices 0.
void projectBoth(const PointColumns& a, const PointColumns& b, const Vector& p, Projection& spanA,
                 Projection& spanB);
void projectBoth(const PointColumns& a, const PointColumns& b, const Vector& p, Projection& spanA,
                 Projection& spanB, Simd kind);

// The ends alone, straight from the stored points, for the first-axis shortcut: false when a
// value is NaN, as then the order of the comparisons would matter. The ends can differ from
// spanFromFirst's only in the sign of a zero, which no comparison tells apart.
bool projectEnds(const std::vector<Vector>& points, const Vector& p, float& lo, float& hi);
bool projectEnds(const std::vector<Vector>& points, const Vector& p, float& lo, float& hi,
                 Simd kind);
// For each axis, a depth no greater than the pair's there: the lesser of the two overlaps of
// the intervals of some of each body's points (any of their points will do), or -inf where
// either interval is flat or holds no number. Each value is Dot's, so each interval lies within
// the whole body's as projectBoth gives it, and rounding keeps that order in the differences.
void cornerDepths(const std::vector<Vector>& axes, const std::vector<Vector>& a,
                  const std::vector<Vector>& b, std::vector<float>& depth);
void cornerDepths(const std::vector<Vector>& axes, const std::vector<Vector>& a,
                  const std::vector<Vector>& b, std::vector<float>& depth, Simd kind);

// The edge products an axis list could take: Cross(l[i], f[j]) for the rows i not marked in
// skipRow and the columns j listed, from the column-th listed column of row on (row-major).
struct EdgeProductSets {
  const std::vector<Vector>& l;
  const std::vector<char>& skipRow;
  const std::vector<Vector>& f;
  const std::vector<uint32_t>& columns;
  size_t row = 0, column = 0;
};
// Some points of a body; where they are exactly the corners of the box (+-x, +-y, +-z) of box,
// that is said too, and their projections are worked out from it.
struct CornerSet {
  const std::vector<Vector>& points;
  const Vector* box = nullptr;
};
// Whether corners are the box (+-half.x, +-half.y, +-half.z) to the bit, every corner once.
bool boxHalfOf(const std::vector<Vector>& corners, Vector& half);

// Whether every one of those products whose coordinates all exceed 1e-8 in magnitude (the
// list's candidates), once normalized as the list normalizes it, has a corner depth (as
// cornerDepths gives it for the points of a and b) strictly above bound. False also where
// that cannot be shown: the answer is worked out on the unnormalized products, with a margin
// for every rounding between the two.
bool edgeCornerDepthsAbove(const EdgeProductSets& edges, const CornerSet& a, const CornerSet& b,
                           float bound);
bool edgeCornerDepthsAbove(const EdgeProductSets& edges, const CornerSet& a, const CornerSet& b,
                           float bound, Simd kind);
// A product's place in the loop's order: its row and its index among the columns listed.
struct EdgePlace {
  size_t row = 0, column = 0;
  bool any = false;  // whether there is such a product
};
// The same test, every product looked at: true where it can tell, and then last is the place
// of the last candidate not shown above bound (any false where every one is): every candidate
// after it is above bound.
bool lastEdgeNotAbove(const EdgeProductSets& edges, const CornerSet& a, const CornerSet& b,
                      float bound, EdgePlace& last);
bool lastEdgeNotAbove(const EdgeProductSets& edges, const CornerSet& a, const CornerSet& b,
                      float bound, EdgePlace& last, Simd kind);

// The ends as the plain rule extends them from the first point, NaN included.
void spanFromFirst(const std::vector<Vector>& points, const Vector& p, float& lo, float& hi);

}  // namespace narrow
