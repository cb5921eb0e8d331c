// Sphere contacts: centre against centre, or centre against the nearest point of a hull.
#include "narrow_sphere.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "collision_shapes.h"
#include "narrow_internal.h"
#include "narrow_simd.h"

namespace narrow {

namespace {

// The point of the affine hull of the simplex points picked by mask nearest the origin, with
// its weights; false when that point lies outside their hull or the points are degenerate.
bool nearestOnFace(const Vector* s, unsigned mask, Vector& point, float* weights) {
  unsigned index[4], k = 0;
  for (unsigned i = 0; i < 4; ++i)
    if (mask & (1u << i)) index[k++] = i;
  const Vector& y0 = s[index[0]];
  if (k == 1) {
    point = y0;
    weights[index[0]] = 1;
    return true;
  }
  // Minimise |y0 + sum mu_i e_i| over mu: the Gram system G mu = r.
  Vector e[3];
  for (unsigned i = 1; i < k; ++i) e[i - 1] = s[index[i]] - y0;
  const unsigned n = k - 1;
  float g[3][4];
  for (unsigned i = 0; i < n; ++i) {
    for (unsigned j = 0; j < n; ++j) g[i][j] = Dot(e[i], e[j]);
    g[i][n] = -Dot(e[i], y0);
  }
  // Gaussian elimination with partial pivoting on at most three unknowns.
  for (unsigned c = 0; c < n; ++c) {
    unsigned pivot = c;
    for (unsigned r = c + 1; r < n; ++r)
      if (std::fabs(g[r][c]) > std::fabs(g[pivot][c])) pivot = r;
    for (unsigned j = 0; j <= n; ++j) std::swap(g[c][j], g[pivot][j]);
    if (!(std::fabs(g[c][c]) > 1e-12f * (Dot(e[c], e[c]) + 1e-30f))) return false;
    for (unsigned r = 0; r < n; ++r) {
      if (r == c) continue;
      const float f = g[r][c] / g[c][c];
      for (unsigned j = c; j <= n; ++j) g[r][j] -= f * g[c][j];
    }
  }
  float first = 1;
  point = y0;
  for (unsigned i = 0; i < n; ++i) {
    const float mu = g[i][n] / g[i][i];
    if (!(mu > -1e-7f)) return false;
    weights[index[i + 1]] = mu;
    first -= mu;
    point = point + mu * e[i];
  }
  if (!(first > -1e-7f)) return false;
  weights[index[0]] = first;
  return true;
}

// The point of the simplex's hull nearest the origin; the simplex keeps only the points that
// carry it.
Vector nearestOnSimplex(Vector* s, unsigned& count) {
  Vector best;
  float bestLength = INFINITY;
  unsigned bestMask = 0;
  float bestWeights[4] = {};
  for (unsigned mask = 1; mask < (1u << count); ++mask) {
    Vector p;
    float w[4] = {};
    if (!nearestOnFace(s, mask, p, w)) continue;
    const float length = Dot(p, p);
    if (length < bestLength) {
      bestLength = length;
      best = p;
      bestMask = mask;
      for (unsigned i = 0; i < 4; ++i) bestWeights[i] = w[i];
    }
  }
  if (bestMask == 0) return s[count - 1];  // degenerate: keep the newest point
  unsigned kept = 0;
  for (unsigned i = 0; i < count; ++i)
    if ((bestMask & (1u << i)) && bestWeights[i] > 0) s[kept++] = s[i];
  if (kept == 0) s[kept++] = best;
  count = kept;
  return best;
}

}  // namespace

void HullOffsets::assign(const std::vector<Vector>& points, const Vector& q) {
  const size_t n = (points.size() + 3) & ~size_t{3};
  x.resize(n);
  y.resize(n);
  z.resize(n);
  w.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const Vector d = points[i < points.size() ? i : 0] - q;
    x[i] = d.x;
    y[i] = d.y;
    z[i] = d.z;
    w[i] = d.w;
  }
}

namespace {

// The largest Length of the offsets: the square root of the largest sum of squares, which is
// the largest of the square roots (a correctly rounded root keeps the order).
float farthest(const HullOffsets& o) {
  const size_t n = o.x.size();
#if defined(NARROW_SSE2)
  __m128 most = _mm_setzero_ps();
  for (size_t i = 0; i < n; i += 4) {
    const __m128 x = _mm_loadu_ps(&o.x[i]), y = _mm_loadu_ps(&o.y[i]);
    const __m128 z = _mm_loadu_ps(&o.z[i]), w = _mm_loadu_ps(&o.w[i]);
    const __m128 square =
        _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z)),
                   _mm_mul_ps(w, w));
    most = _mm_max_ps(square, most);
  }
  most = _mm_max_ps(most, _mm_shuffle_ps(most, most, _MM_SHUFFLE(1, 0, 3, 2)));
  most = _mm_max_ps(most, _mm_shuffle_ps(most, most, _MM_SHUFFLE(2, 3, 0, 1)));
  return std::sqrt(_mm_cvtss_f32(most));
#else
  float most = 0;
  for (size_t i = 0; i < n; ++i)
    most = std::max(most, o.x[i] * o.x[i] + o.y[i] * o.y[i] + o.z[i] * o.z[i] + o.w[i] * o.w[i]);
  return std::sqrt(most);
#endif
}

// The first of the offsets (in the points' order) with the least Dot with v: the hull's point
// farthest along -v, as seen from q.
size_t support(const HullOffsets& o, size_t count, const Vector& v) {
  const size_t n = o.x.size();
#if defined(NARROW_SSE2)
  const __m128 vx = _mm_set1_ps(v.x), vy = _mm_set1_ps(v.y), vz = _mm_set1_ps(v.z);
  // Each lane keeps its least and the first place it came at; the lanes then give the least of
  // all, the earliest place of equals.
  __m128 least = _mm_set1_ps(INFINITY);
  __m128i at = _mm_set1_epi32(-1);
  __m128i place = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i four = _mm_set1_epi32(4);
  for (size_t i = 0; i < n; i += 4) {
    const __m128 d = _mm_add_ps(
        _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(&o.x[i]), vx), _mm_mul_ps(_mm_loadu_ps(&o.y[i]), vy)),
        _mm_mul_ps(_mm_loadu_ps(&o.z[i]), vz));
    const __m128 lower = _mm_cmplt_ps(d, least);
    least = _mm_or_ps(_mm_and_ps(lower, d), _mm_andnot_ps(lower, least));
    const __m128i lowerI = _mm_castps_si128(lower);
    at = _mm_or_si128(_mm_and_si128(lowerI, place), _mm_andnot_si128(lowerI, at));
    place = _mm_add_epi32(place, four);
  }
  alignas(16) float values[4];
  alignas(16) int32_t places[4];
  _mm_store_ps(values, least);
  _mm_store_si128(reinterpret_cast<__m128i*>(places), at);
  int32_t best = -1;
  float bestValue = INFINITY;
  for (int lane = 0; lane < 4; ++lane) {
    if (places[lane] < 0) continue;
    if (best < 0 || values[lane] < bestValue || (values[lane] == bestValue && places[lane] < best))
      best = places[lane], bestValue = values[lane];
  }
  // None below infinity (or every one NaN): the first point, as the plain loop keeps it; a
  // place past the points is a copy of the first.
  return best < 0 || static_cast<size_t>(best) >= count ? 0 : static_cast<size_t>(best);
#else
  size_t best = 0;
  float least = o.x[0] * v.x + o.y[0] * v.y + o.z[0] * v.z;
  for (size_t i = 1; i < count; ++i) {
    const float d = o.x[i] * v.x + o.y[i] * v.y + o.z[i] * v.z;
    if (d < least) least = d, best = i;
  }
  (void)n;
  return best;
#endif
}

}  // namespace

bool nearestHullPoint(const std::vector<Vector>& points, const Vector& q, Vector& nearest) {
  HullOffsets offsets;
  return nearestHullPoint(points, q, nearest, offsets);
}

bool nearestHullPoint(const std::vector<Vector>& points, const Vector& q, Vector& nearest,
                      HullOffsets& offsets) {
  if (points.empty()) return false;
  offsets.assign(points, q);
  const float extent = farthest(offsets);
  const float touching = 1e-6f * extent;
  Vector simplex[4];
  unsigned count = 1;
  simplex[0] = points[0] - q;
  Vector v = simplex[0];
  for (int iteration = 0; iteration < 64; ++iteration) {
    const float vv = Dot(v, v);
    if (!(vv > touching * touching)) return false;
    const Vector w = points[support(offsets, points.size(), v)] - q;
    const float least = Dot(w, v);
    // No point comes nearer than v's plane: v is the nearest.
    if (vv - least <= 1e-6f * vv) break;
    bool known = false;
    for (unsigned i = 0; i < count; ++i) known = known || (simplex[i] == w);
    if (known) break;
    const unsigned before = count;
    Vector was[4];
    std::copy(simplex, simplex + count, was);
    const Vector lastV = v;
    simplex[count++] = w;
    v = nearestOnSimplex(simplex, count);
    if (count == 4) return false;  // the origin inside a tetrahedron of the hull
    // Rounding can leave a support point that looks nearer but that the simplex drops again:
    // the simplex and v come back as they were, and every further turn would repeat this one
    // to the last, so the answer is already v.
    if (count == before && std::memcmp(&v, &lastV, sizeof v) == 0 &&
        std::memcmp(simplex, was, count * sizeof(Vector)) == 0)
      break;
  }
  nearest = v + q;
  return true;
}

size_t sphereContact(const RoundSide& a, const RoundSide& b, std::vector<PairContact>& out,
                     HullOffsets& offsets) {
  const float ra = a.shape.sphereRadius, rb = b.shape.sphereRadius;
  const Vector ca = rotate(a.pose.q, a.shape.center) + a.pose.t;
  const Vector cb = rotate(b.pose.q, b.shape.center) + b.pose.t;
  PairContact c;
  if (ra > 0 && rb > 0) {
    const Vector d = cb - ca;
    const float distance = Length(d);
    if (!(distance < ra + rb)) return 0;
    c.normal = distance > 0 ? d * (1 / distance) : Vector(0, 1, 0);
    c.depth = ra + rb - distance;
    c.pointB = cb - rb * c.normal;
    c.pointA = c.pointB + c.depth * c.normal;
    out.push_back(c);
    return 1;
  }
  const bool sphereIsB = rb > 0;
  const RoundSide& hull = sphereIsB ? a : b;
  const float r = sphereIsB ? rb : ra;
  const Vector centre = sphereIsB ? cb : ca;
  const Quaternion toHull = Conjugate(hull.pose.q);
  const Vector q = rotate(toHull, centre - hull.pose.t);
  const std::vector<Vector>& points = hull.shape.hullPoints;
  if (points.empty()) return 0;
  Vector outward, onHull;
  float depth;
  Vector nearest;
  if (nearestHullPoint(points, q, nearest, offsets)) {
    const Vector off = q - nearest;
    const float distance = Length(off);
    if (!(distance < r)) return 0;
    outward = off * (1 / distance);
    depth = r - distance;
    onHull = nearest;
  } else {
    // The centre is inside: out through the face it is least deep behind.
    const std::vector<Vector>& faces = hull.shape.faceNormals.items;
    if (faces.empty()) return 0;
    float least = INFINITY;
    for (const Vector& f : faces) {
      float reach = Dot(points[0], f);
      for (const Vector& p : points) reach = std::max(reach, Dot(p, f));
      const float behind = reach - Dot(q, f);
      if (behind < least) least = behind, outward = f;
    }
    least = std::max(least, 0.0f);
    depth = r + least;
    onHull = q + least * outward;
  }
  const Vector outwardW = rotate(hull.pose.q, outward);
  const Vector onHullW = rotate(hull.pose.q, onHull) + hull.pose.t;
  c.depth = depth;
  if (sphereIsB) {
    // From the hull (A) towards the sphere (B); B's deepest point lies inside A.
    c.normal = outwardW;
    c.pointB = centre - r * outwardW;
  } else {
    c.normal = -outwardW;
    c.pointB = onHullW;
  }
  c.pointA = c.pointB + depth * c.normal;
  out.push_back(c);
  return 1;
}

}  // namespace narrow
