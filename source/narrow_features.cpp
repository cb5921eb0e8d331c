// Separating axes over true hull features, and the manifold: face clipping or crossing edges.
#include "narrow_features.h"

#include <algorithm>
#include <cmath>

#include "narrow_internal.h"
#include "narrow_simd.h"

namespace narrow {

namespace {

// Edge pairs this close to parallel give no axis of their own: their product's direction is
// rounding, and the faces beside them cover what it would.
constexpr float kParallelEdges = 1e-3f;

struct Interval {
  float min, max;
};

Interval project(const std::vector<Vector>& points, const Vector& p) {
  Interval s{Dot(points[0], p), Dot(points[0], p)};
  for (size_t i = 1; i < points.size(); ++i) {
    const float d = Dot(points[i], p);
    s.min = std::min(s.min, d);
    s.max = std::max(s.max, d);
  }
  return s;
}

// The same four points at a time, each one Dot's operations in its order. Of equal
// ends (+0 and -0) either may come out; no use of an interval tells them apart.
Interval project(const VertexColumns& points, const Vector& p) {
  const size_t n = points.x.size();
#if defined(NARROW_SSE2)
  const __m128 px = _mm_set1_ps(p.x), py = _mm_set1_ps(p.y), pz = _mm_set1_ps(p.z);
  __m128 lo = _mm_set1_ps(INFINITY), hi = _mm_set1_ps(-INFINITY);
  for (size_t i = 0; i < n; i += 4) {
    const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(&points.x[i]), px),
                                           _mm_mul_ps(_mm_loadu_ps(&points.y[i]), py)),
                                _mm_mul_ps(_mm_loadu_ps(&points.z[i]), pz));
    lo = _mm_min_ps(d, lo);
    hi = _mm_max_ps(d, hi);
  }
  lo = _mm_min_ps(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 0, 3, 2)));
  lo = _mm_min_ps(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(2, 3, 0, 1)));
  hi = _mm_max_ps(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 0, 3, 2)));
  hi = _mm_max_ps(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(2, 3, 0, 1)));
  return {_mm_cvtss_f32(lo), _mm_cvtss_f32(hi)};
#else
  Interval s{INFINITY, -INFINITY};
  for (size_t i = 0; i < n; ++i) {
    const float d = points.x[i] * p.x + points.y[i] * p.y + points.z[i] * p.z;
    s.min = std::min(s.min, d);
    s.max = std::max(s.max, d);
  }
  return s;
#endif
}

// Intervals that only touch do not overlap, as in the broad phase.
bool overlap(const Interval& a, const Interval& b) {
  return std::max(a.min, b.min) < std::min(a.max, b.max);
}

void tangents(const Vector& n, Vector& t1, Vector& t2) {
  const Vector helper = std::fabs(n.x) < 0.6f ? Vector(1, 0, 0) : Vector(0, 1, 0);
  t1 = Normalized(Cross(helper, n));
  t2 = Cross(n, t1);
}

// The closest points of segments p0-p1 and q0-q1.
void closestOnSegments(const Vector& p0, const Vector& p1, const Vector& q0, const Vector& q1,
                       Vector& onP, Vector& onQ) {
  const Vector d1 = p1 - p0, d2 = q1 - q0, r = p0 - q0;
  const float a = Dot(d1, d1), e = Dot(d2, d2), f = Dot(d2, r);
  const float c = Dot(d1, r), b = Dot(d1, d2);
  const float denom = a * e - b * b;
  float s = denom > 1e-12f * a * e ? std::clamp((b * f - c * e) / denom, 0.0f, 1.0f) : 0.0f;
  float t = e > 0 ? (b * s + f) / e : 0.0f;
  if (t < 0) {
    t = 0;
    s = a > 0 ? std::clamp(-c / a, 0.0f, 1.0f) : 0.0f;
  } else if (t > 1) {
    t = 1;
    s = a > 0 ? std::clamp((b - c) / a, 0.0f, 1.0f) : 0.0f;
  }
  onP = p0 + s * d1;
  onQ = q0 + t * d2;
}

}  // namespace

void VertexColumns::assign(const std::vector<Vector>& points) {
  const size_t n = (points.size() + 3) & ~size_t{3};
  x.resize(n);
  y.resize(n);
  z.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const Vector& p = points[i < points.size() ? i : 0];
    x[i] = p.x;
    y[i] = p.y;
    z[i] = p.z;
  }
}

bool FeatureCollider::axisOf(const ConvexFeatures& a, const ConvexFeatures& b, unsigned index,
                             Vector& p) const {
  const size_t faceA = a.faceAxes.size(), faceB = b.faceAxes.size();
  if (index < faceA) {
    p = a.faceAxes[index];
    return true;
  }
  if (index < faceA + faceB) {
    p = axesB[index - faceA];
    return true;
  }
  const size_t k = index - faceA - faceB;
  const size_t edgesOfB = b.edgeDirections.size();
  const Vector c = Cross(a.edgeDirections[k / edgesOfB], edgesB[k % edgesOfB]);
  const float length = std::sqrt(Dot(c, c));
  if (!(length > kParallelEdges)) return false;
  p = c * (1 / length);
  return true;
}

bool FeatureCollider::collide(const ConvexFeatures& a, const ConvexFeatures& b, const QuatVec& toA,
                              float size, const unsigned* cachedAxis, bool manyPoints,
                              unsigned& separatingAxis, Manifold& out) {
  const size_t faceA = a.faceAxes.size(), faceB = b.faceAxes.size();
  const size_t total = faceA + faceB + a.edgeDirections.size() * b.edgeDirections.size();
  // Most pairs met again are apart along the axis that last separated them: B's points are
  // projected in B's own frame, on the axis turned back into it, before anything is moved.
  if (cachedAxis && *cachedAxis < total) {
    const unsigned i = *cachedAxis;
    const Quaternion back = Conjugate(toA.q);
    Vector p;
    bool known = true;
    if (i < faceA) {
      p = a.faceAxes[i];
    } else if (i < faceA + faceB) {
      p = rotate(toA.q, b.faceAxes[i - faceA]);
    } else {
      const size_t k = i - faceA - faceB, edgesOfB = b.edgeDirections.size();
      const Vector c =
          Cross(a.edgeDirections[k / edgesOfB], rotate(toA.q, b.edgeDirections[k % edgesOfB]));
      const float length = std::sqrt(Dot(c, c));
      known = length > kParallelEdges;
      if (known) p = c * (1 / length);
    }
    if (known) {
      // A hull's reach along its own face axis is known in every pose.
      const float offset = Dot(p, toA.t);
      Interval onA, onB;
      if (i < faceA) {
        onA = {a.axisReach[i].min, a.axisReach[i].max};
      } else {
        onA = project(a.vertices, p);
      }
      if (i >= faceA && i < faceA + faceB) {
        onB = {b.axisReach[i - faceA].min, b.axisReach[i - faceA].max};
      } else {
        onB = project(b.vertices, rotate(back, p));
      }
      onB.min += offset;
      onB.max += offset;
      if (!overlap(onA, onB)) {
        separatingAxis = i;
        return false;
      }
    }
  }

  verticesB.clear();
  for (const Vector& v : b.vertices) verticesB.push_back(rotate(toA.q, v) + toA.t);
  edgesB.clear();
  for (const Vector& d : b.edgeDirections) edgesB.push_back(rotate(toA.q, d));
  axesB.clear();
  for (const Vector& n : b.faceAxes) axesB.push_back(rotate(toA.q, n));
  columnsA.assign(a.vertices);
  columnsB.assign(verticesB);

  // The least depth of each kind: A's faces, B's faces, edge pairs.
  Candidate best[3] = {{INFINITY, Vector(), 0}, {INFINITY, Vector(), 0}, {INFINITY, Vector(), 0}};
  for (unsigned i = 0; i < total; ++i) {
    Vector p;
    if (!axisOf(a, b, i, p)) continue;
    Interval onA, onB;
    if (i < faceA) {
      onA = {a.axisReach[i].min, a.axisReach[i].max};
      onB = project(columnsB, p);
    } else if (i < faceA + faceB) {
      onA = project(columnsA, p);
      const float offset = Dot(p, toA.t);
      onB = {b.axisReach[i - faceA].min + offset, b.axisReach[i - faceA].max + offset};
    } else {
      onA = project(columnsA, p);
      onB = project(columnsB, p);
    }
    if (!overlap(onA, onB)) {
      separatingAxis = i;
      return false;
    }
    // Which side is shallower, and whether it beats its kind's best, change from pair to pair
    // as the poses do: both are chosen without branches, which would be mispredicted.
    const float plus = onA.max - onB.min, minus = onB.max - onA.min;
    const bool plusSide = plus <= minus;
    const float depth = plusSide ? plus : minus;
    const Vector normal = p * (plusSide ? 1.0f : -1.0f);  // -p where minus, to the bit
    Candidate& kind = best[i < faceA ? 0 : i < faceA + faceB ? 1 : 2];
    const bool better = depth < kind.depth;
    kind.depth = better ? depth : kind.depth;
    kind.axis = better ? i : kind.axis;
    kind.normal.x = better ? normal.x : kind.normal.x;
    kind.normal.y = better ? normal.y : kind.normal.y;
    kind.normal.z = better ? normal.z : kind.normal.z;
    kind.normal.w = better ? normal.w : kind.normal.w;
  }
  // Faces are preferred, A's over B's, unless the other is deeper by more than rounding and a
  // little: a face gives a whole patch of contact, and the choice stays put from frame to frame.
  Candidate face = best[0];
  if (best[1].depth < face.depth - 1e-3f * size) face = best[1];
  const bool edgeWins = best[2].depth < face.depth - 5e-3f * size;
  const Candidate& chosen = edgeWins ? best[2] : face;
  out.normal = chosen.normal;
  out.count = 0;
  if (edgeWins)
    edgeContact(a, b, chosen, size, out);
  else
    faceContacts(a, b, toA, chosen, size, manyPoints, out);
  // Rounding left no point of the patch below the face: B's deepest corner stands for it.
  if (out.count == 0) deepestVertex(chosen, out);
  return true;
}

void FeatureCollider::deepestVertex(const Candidate& best, Manifold& out) const {
  size_t deepest = 0;
  for (size_t i = 1; i < verticesB.size(); ++i)
    if (Dot(verticesB[i], best.normal) < Dot(verticesB[deepest], best.normal)) deepest = i;
  out.normal = best.normal;
  out.count = 1;
  out.pointB[0] = verticesB[deepest];
  out.depth[0] = best.depth;
}

void FeatureCollider::edgeContact(const ConvexFeatures& a, const ConvexFeatures& b,
                                  const Candidate& best, float size, Manifold& out) {
  const size_t k = best.axis - a.faceAxes.size() - b.faceAxes.size();
  const uint32_t dirA = static_cast<uint32_t>(k / b.edgeDirections.size());
  const uint32_t dirB = static_cast<uint32_t>(k % b.edgeDirections.size());
  const Vector& n = best.normal;
  // A's edges of that direction farthest along n, B's farthest against it; of several in
  // line (a hull with points along its edges), the two that come closest.
  float reachA = -INFINITY, reachB = INFINITY;
  for (const ConvexFeatures::Edge& e : a.edges)
    if (e.direction == dirA)
      reachA = std::max(reachA, Dot(a.vertices[e.a], n) + Dot(a.vertices[e.b], n));
  for (const ConvexFeatures::Edge& e : b.edges)
    if (e.direction == dirB)
      reachB = std::min(reachB, Dot(verticesB[e.a], n) + Dot(verticesB[e.b], n));
  if (!(reachA > -INFINITY) || !(reachB < INFINITY)) return;
  const float tie = 1e-4f * size;
  float closest = INFINITY;
  Vector onB;
  for (const ConvexFeatures::Edge& ea : a.edges) {
    if (ea.direction != dirA || Dot(a.vertices[ea.a], n) + Dot(a.vertices[ea.b], n) < reachA - tie)
      continue;
    for (const ConvexFeatures::Edge& eb : b.edges) {
      if (eb.direction != dirB || Dot(verticesB[eb.a], n) + Dot(verticesB[eb.b], n) > reachB + tie)
        continue;
      Vector p, q;
      closestOnSegments(a.vertices[ea.a], a.vertices[ea.b], verticesB[eb.a], verticesB[eb.b], p, q);
      const float d = Dot(p - q, p - q);
      if (d < closest) closest = d, onB = q;
    }
  }
  out.count = 1;
  out.pointB[0] = onB;
  out.depth[0] = best.depth;
}

void FeatureCollider::faceContacts(const ConvexFeatures& a, const ConvexFeatures& b,
                                   const QuatVec& toA, const Candidate& best, float size,
                                   bool manyPoints, Manifold& out) {
  const Vector& n = best.normal;
  // The reference face is the one most aligned with the axis, of A along n or of B against it;
  // the incident face is the other body's face most opposed to it.
  size_t faceA = 0, faceB = 0;
  float alignA = -INFINITY, alignB = -INFINITY;
  for (size_t f = 0; f < a.faces.size(); ++f) {
    const float d = Dot(a.faces[f].normal, n);
    if (d > alignA) alignA = d, faceA = f;
  }
  normalsB.clear();
  for (const ConvexFeatures::Face& face : b.faces) normalsB.push_back(rotate(toA.q, face.normal));
  for (size_t f = 0; f < b.faces.size(); ++f) {
    const float d = -Dot(normalsB[f], n);
    if (d > alignB) alignB = d, faceB = f;
  }
  const bool referenceIsA = alignA >= alignB - 1e-4f;
  Vector refNormal;
  float refOffset;
  const ConvexFeatures& ref = referenceIsA ? a : b;
  const ConvexFeatures::Face& refFace = referenceIsA ? a.faces[faceA] : b.faces[faceB];
  // The reference face's corners, in A's frame.
  scratch.clear();
  for (uint32_t k = 0; k < refFace.count; ++k) {
    const uint32_t v = ref.corners[refFace.first + k];
    scratch.push_back(referenceIsA ? a.vertices[v] : verticesB[v]);
  }
  if (referenceIsA) {
    refNormal = refFace.normal;
    refOffset = refFace.offset;
  } else {
    refNormal = normalsB[faceB];
    refOffset = refFace.offset + Dot(refNormal, toA.t);
  }
  const ConvexFeatures& inc = referenceIsA ? b : a;
  size_t incFace = 0;
  float most = INFINITY;
  for (size_t f = 0; f < inc.faces.size(); ++f) {
    const Vector& nf = referenceIsA ? normalsB[f] : inc.faces[f].normal;
    const float d = Dot(nf, refNormal);
    if (d < most) most = d, incFace = f;
  }
  const ConvexFeatures::Face& incidentFace = inc.faces[incFace];
  polygon.clear();
  for (uint32_t k = 0; k < incidentFace.count; ++k) {
    const uint32_t v = inc.corners[incidentFace.first + k];
    polygon.push_back(referenceIsA ? verticesB[v] : a.vertices[v]);
  }

  // Sutherland-Hodgman: the incident polygon against each side plane of the reference face
  // (edge x normal points out of an anticlockwise face), each moved out by a hair so that a
  // corner standing on an edge of the other stays as it is.
  const float slack = 1e-5f * size;
  refCorners.swap(scratch);
  for (size_t k = 0; k < refCorners.size() && !polygon.empty(); ++k) {
    const Vector& c0 = refCorners[k];
    const Vector& c1 = refCorners[(k + 1) % refCorners.size()];
    const Vector side = Cross(c1 - c0, refNormal);
    const float length = std::sqrt(Dot(side, side));
    if (!(length > 0)) continue;
    const Vector sn = side * (1 / length);
    const float limit = Dot(sn, c0) + slack;
    scratch.swap(polygon);
    polygon.clear();
    for (size_t i = 0; i < scratch.size(); ++i) {
      const Vector& p = scratch[i];
      const Vector& q = scratch[(i + 1) % scratch.size()];
      const float dp = Dot(sn, p) - limit, dq = Dot(sn, q) - limit;
      if (dp <= 0) polygon.push_back(p);
      if ((dp <= 0) != (dq <= 0)) polygon.push_back(p + (q - p) * (dp / (dp - dq)));
    }
  }

  // Points below the reference face, each at its own depth, on B: on the incident face when
  // that is B's, else straight across on the reference face.
  points.clear();
  depths.clear();
  const float same = 1e-4f * size;
  for (const Vector& p : polygon) {
    const float depth = refOffset - Dot(refNormal, p);
    if (!(depth >= 0)) continue;
    const Vector onB = referenceIsA ? p : p + depth * refNormal;
    // A corner clipped on two side planes at once comes out twice.
    if (!points.empty() && (Length(onB - points.back()) < same ||
                            (points.size() > 1 && Length(onB - points.front()) < same)))
      continue;
    points.push_back(onB);
    depths.push_back(depth);
  }
  // Points on the line between their neighbours add nothing the ends do not hold.
  for (size_t i = 0; points.size() > 2 && i < points.size();) {
    const Vector& prev = points[(i + points.size() - 1) % points.size()];
    const Vector& next = points[(i + 1) % points.size()];
    const Vector along = next - prev;
    const float length = std::sqrt(Dot(along, along));
    const Vector off = Cross(along, points[i] - prev);
    const float t = Dot(points[i] - prev, along);
    if (length > 0 && std::sqrt(Dot(off, off)) <= same * length && t > 0 && t < length * length) {
      points.erase(points.begin() + static_cast<std::ptrdiff_t>(i));
      depths.erase(depths.begin() + static_cast<std::ptrdiff_t>(i));
      i = 0;
    } else {
      ++i;
    }
  }
  keepSpread(n, size, manyPoints, out);
}

// At most four of the points: the deepest, the farthest from it, and the two that span the
// largest area on either side of their line. One, the deepest, unless manyPoints.
void FeatureCollider::keepSpread(const Vector& n, float size, bool manyPoints, Manifold& out) {
  out.count = 0;
  if (points.empty()) return;
  const auto keep = [&](size_t i) {
    out.pointB[out.count] = points[i];
    out.depth[out.count] = depths[i];
    ++out.count;
  };
  if (manyPoints && points.size() <= Manifold::kMaxPoints) {
    for (size_t i = 0; i < points.size(); ++i) keep(i);
    return;
  }
  Vector t1, t2;
  tangents(n, t1, t2);
  // Of points equally deep (a level face), the one farthest along a slanted tangent: a corner,
  // whatever the order the polygon came in.
  const Vector slant = t1 + 0.37f * t2;
  const float tie = 1e-5f * size;
  float deepestDepth = depths[0];
  for (float d : depths) deepestDepth = std::max(deepestDepth, d);
  size_t first = points.size();
  for (size_t i = 0; i < points.size(); ++i) {
    if (depths[i] < deepestDepth - tie) continue;
    if (first == points.size() || Dot(points[i], slant) > Dot(points[first], slant)) first = i;
  }
  keep(first);
  if (!manyPoints) return;
  size_t second = first;
  float far = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const Vector d = points[i] - points[first];
    if (Dot(d, d) > far) far = Dot(d, d), second = i;
  }
  if (second == first) return;
  keep(second);
  const Vector edge = points[second] - points[first];
  size_t left = first, right = first;
  float most = 0, least = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const float area = Dot(Cross(edge, points[i] - points[first]), n);
    if (area > most) most = area, left = i;
    if (area < least) least = area, right = i;
  }
  const float flat = 1e-4f * size * std::sqrt(far);
  if (most > flat) keep(left);
  if (least < -flat) keep(right);
}

}  // namespace narrow
