// Sphere contacts: centre against centre, or centre against the nearest point of a hull.
#include "narrow_sphere.h"

#include <cmath>

#include "collision_shapes.h"
#include "narrow_internal.h"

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

bool nearestHullPoint(const std::vector<Vector>& points, const Vector& q, Vector& nearest) {
  if (points.empty()) return false;
  float extent = 0;
  for (const Vector& p : points) extent = std::max(extent, Length(p - q));
  const float touching = 1e-6f * extent;
  Vector simplex[4];
  unsigned count = 1;
  simplex[0] = points[0] - q;
  Vector v = simplex[0];
  for (int iteration = 0; iteration < 64; ++iteration) {
    const float vv = Dot(v, v);
    if (!(vv > touching * touching)) return false;
    // The hull's point farthest along -v, as seen from q.
    Vector w = points[0] - q;
    float least = Dot(w, v);
    for (const Vector& p : points) {
      const float d = Dot(p - q, v);
      if (d < least) least = d, w = p - q;
    }
    // No point comes nearer than v's plane: v is the nearest.
    if (vv - least <= 1e-6f * vv) break;
    bool known = false;
    for (unsigned i = 0; i < count; ++i) known = known || (simplex[i] == w);
    if (known) break;
    simplex[count++] = w;
    v = nearestOnSimplex(simplex, count);
    if (count == 4) return false;  // the origin inside a tetrahedron of the hull
  }
  nearest = v + q;
  return true;
}

size_t sphereContact(const RoundSide& a, const RoundSide& b, std::vector<PairContact>& out) {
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
  if (nearestHullPoint(points, q, nearest)) {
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
