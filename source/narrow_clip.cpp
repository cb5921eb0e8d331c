// Contact patches of a touching pair in the plane across the contact normal, and their overlap.
#include "narrow_clip.h"

#include <algorithm>
#include <cmath>

#include "narrow_internal.h"

namespace narrow {

namespace {

// Twice the signed area of (o, a, b): positive when b lies to the left of o -> a.
float turn(const PlanePoint& o, const PlanePoint& a, const PlanePoint& b) {
  return (a.u - o.u) * (b.v - o.v) - (a.v - o.v) * (b.u - o.u);
}

float distance2(const PlanePoint& a, const PlanePoint& b) {
  const float du = a.u - b.u, dv = a.v - b.v;
  return du * du + dv * dv;
}

float distance(const PlanePoint& a, const PlanePoint& b) {
  return planeLength(a.u - b.u, a.v - b.v);
}

PlanePoint lerp(const PlanePoint& a, const PlanePoint& b, float t) {
  return {a.u + t * (b.u - a.u), a.v + t * (b.v - a.v), a.h + t * (b.h - a.h)};
}

// The place of segment a-b nearest q, as the share of the way from a to b.
float nearestOnSegment(const PlanePoint& a, const PlanePoint& b, const PlanePoint& q) {
  const float du = b.u - a.u, dv = b.v - a.v;
  const float length2 = du * du + dv * dv;
  if (!(length2 > 0)) return 0;
  return std::clamp(((q.u - a.u) * du + (q.v - a.v) * dv) / length2, 0.0f, 1.0f);
}

// How far q lies inside the side a -> b of an anticlockwise polygon (negative: outside).
float inside(const PlanePoint& a, const PlanePoint& b, const PlanePoint& q) {
  const float length = distance(a, b);
  return length > 0 ? turn(a, b, q) / length : 0;
}

// The closest places of two patches, by their corners and edges.
void closestPlaces(const std::vector<PlanePoint>& a, const std::vector<PlanePoint>& b,
                   PlanePoint& onA, PlanePoint& onB) {
  float best = INFINITY;
  const auto tryCorners = [&](const std::vector<PlanePoint>& corners,
                              const std::vector<PlanePoint>& edges, bool cornersAreA) {
    for (const PlanePoint& q : corners) {
      for (size_t i = 0; i < edges.size(); ++i) {
        const PlanePoint& e0 = edges[i];
        const PlanePoint& e1 = edges[(i + 1) % edges.size()];
        const PlanePoint at = lerp(e0, e1, nearestOnSegment(e0, e1, q));
        const float d = distance(at, q);
        if (d < best) {
          best = d;
          onA = cornersAreA ? q : at;
          onB = cornersAreA ? at : q;
        }
      }
    }
  };
  tryCorners(a, b, true);
  tryCorners(b, a, false);
}

// The part of a segment inside a polygon (Liang-Barsky against each side).
void clipSegment(const PlanePoint& p0, const PlanePoint& p1, const std::vector<PlanePoint>& poly,
                 float tolerance, std::vector<PlanePoint>& out) {
  float t0 = 0, t1 = 1;
  for (size_t i = 0; i < poly.size(); ++i) {
    const PlanePoint& a = poly[i];
    const PlanePoint& b = poly[(i + 1) % poly.size()];
    const float s0 = inside(a, b, p0), s1 = inside(a, b, p1);
    const bool in0 = s0 >= -tolerance, in1 = s1 >= -tolerance;
    if (!in0 && !in1) return;
    if (!in0) t0 = std::max(t0, std::clamp(s0 / (s0 - s1), 0.0f, 1.0f));
    if (!in1) t1 = std::min(t1, std::clamp(s0 / (s0 - s1), 0.0f, 1.0f));
    if (t0 > t1) return;
  }
  out.push_back(lerp(p0, p1, t0));
  if (distance(p0, p1) * (t1 - t0) > tolerance) out.push_back(lerp(p0, p1, t1));
}

// Where two segments meet: their crossing, or the shared part of two that lie on one line.
void meetSegments(const PlanePoint& p0, const PlanePoint& p1, const PlanePoint& q0,
                  const PlanePoint& q1, float tolerance, std::vector<PlanePoint>& out) {
  const float ru = p1.u - p0.u, rv = p1.v - p0.v;
  const float wu = q1.u - q0.u, wv = q1.v - q0.v;
  const float lengthR = planeLength(ru, rv), lengthW = planeLength(wu, wv);
  const float across = ru * wv - rv * wu;
  const float du = q0.u - p0.u, dv = q0.v - p0.v;
  if (std::fabs(across) > 1e-4f * lengthR * lengthW) {
    const float t = (du * wv - dv * wu) / across;
    const float s = (du * rv - dv * ru) / across;
    const float slackT = tolerance / lengthR, slackS = tolerance / lengthW;
    if (t >= -slackT && t <= 1 + slackT && s >= -slackS && s <= 1 + slackS)
      out.push_back(lerp(p0, p1, std::clamp(t, 0.0f, 1.0f)));
    return;
  }
  // Parallel: they meet only along one line.
  if (std::fabs(ru * dv - rv * du) / lengthR > tolerance) return;
  const float r2 = lengthR * lengthR;
  const float s0 = (du * ru + dv * rv) / r2;
  const float s1 = ((q1.u - p0.u) * ru + (q1.v - p0.v) * rv) / r2;
  const float lo = std::max(0.0f, std::min(s0, s1)), hi = std::min(1.0f, std::max(s0, s1));
  if (lo > hi + tolerance / lengthR) return;
  out.push_back(lerp(p0, p1, lo));
  if ((hi - lo) * lengthR > tolerance) out.push_back(lerp(p0, p1, hi));
}

}  // namespace

// The length (planeLength) lies between the larger of |du| and |dv| and twice it: its root is
// taken of the sum of the two squares, each exact in double, rounded in double and then to float,
// and every step rounds in order, so neither bound, itself a float, can be passed. tolerance *
// length rounds in the same order: a turn at or below tolerance times the one bound, or above
// tolerance times the other, has its answer without the root. A NaN fails both comparisons, and
// the length decides as before.
bool turnsPast(const PlanePoint& o, const PlanePoint& a, const PlanePoint& p, float tolerance) {
  const float t = turn(o, a, p);
  if (tolerance >= 0) {
    const float larger = std::max(std::fabs(o.u - p.u), std::fabs(o.v - p.v));
    if (t <= tolerance * larger) return false;
    if (t > tolerance * (2 * larger)) return true;
  }
  return t > tolerance * distance(o, p);
}

void Patch::build(const std::vector<PlanePoint>& points, float tolerance, bool lowest) {
  kept.clear();
  for (const PlanePoint& p : points) {
    const auto same = std::find_if(kept.begin(), kept.end(), [&](const PlanePoint& q) {
      return distance2(p, q) < tolerance * tolerance;
    });
    if (same == kept.end())
      kept.push_back(p);
    else if (lowest ? p.h < same->h : p.h > same->h)
      *same = p;
  }
  outline.clear();
  if (kept.size() <= 2) {
    outline = kept;
    return;
  }
  // The convex outline, anticlockwise (Andrew's monotone chain); a corner within tolerance of
  // the line of its neighbours is dropped.
  sorted = kept;
  std::sort(sorted.begin(), sorted.end(), [](const PlanePoint& a, const PlanePoint& b) {
    return a.u != b.u ? a.u < b.u : a.v < b.v;
  });
  const auto keepsTurning = [&](const PlanePoint& p) {
    const size_t n = outline.size();
    return turnsPast(outline[n - 2], outline[n - 1], p, tolerance);
  };
  for (const PlanePoint& p : sorted) {
    while (outline.size() >= 2 && !keepsTurning(p)) outline.pop_back();
    outline.push_back(p);
  }
  const size_t lower = outline.size() + 1;
  for (size_t i = sorted.size() - 1; i-- > 0;) {
    while (outline.size() >= lower && !keepsTurning(sorted[i])) outline.pop_back();
    outline.push_back(sorted[i]);
  }
  outline.pop_back();  // the first point again
  if (outline.size() < 3) return;
  // A sliver is a segment between its two farthest corners.
  size_t far0 = 0, far1 = 1;
  for (size_t i = 0; i < outline.size(); ++i) {
    for (size_t j = i + 1; j < outline.size(); ++j) {
      if (distance2(outline[i], outline[j]) > distance2(outline[far0], outline[far1]))
        far0 = i, far1 = j;
    }
  }
  bool sliver = true;
  for (const PlanePoint& p : outline)
    sliver = sliver && std::fabs(inside(outline[far0], outline[far1], p)) <= tolerance;
  if (sliver) {
    outline = {outline[far0], outline[far1]};
    return;
  }
  sides.resize(outline.size());
  for (size_t i = 0; i < outline.size(); ++i)
    sides[i] = distance(outline[i], outline[(i + 1) % outline.size()]);
}

float Patch::heightAt(float u, float v) const {
  const PlanePoint q{u, v, 0};
  if (outline.empty()) return 0;
  if (outline.size() == 1) return outline[0].h;
  if (outline.size() == 2)
    return lerp(outline[0], outline[1], nearestOnSegment(outline[0], outline[1], q)).h;
  const PlanePoint& a = outline[0];
  for (size_t i = 1; i + 1 < outline.size(); ++i) {
    const PlanePoint& b = outline[i];
    const PlanePoint& c = outline[i + 1];
    const float whole = turn(a, b, c);
    if (!(whole > 0)) continue;
    const float wa = turn(q, b, c) / whole, wb = turn(a, q, c) / whole, wc = turn(a, b, q) / whole;
    constexpr float kSlack = -1e-4f;
    if (wa >= kSlack && wb >= kSlack && wc >= kSlack) return wa * a.h + wb * b.h + wc * c.h;
  }
  // Outside (or on a side within rounding): the nearest place of the outline.
  float best = INFINITY, height = a.h;
  for (size_t i = 0; i < outline.size(); ++i) {
    const PlanePoint& e0 = outline[i];
    const PlanePoint& e1 = outline[(i + 1) % outline.size()];
    const PlanePoint at = lerp(e0, e1, nearestOnSegment(e0, e1, q));
    const float d = distance(at, q);
    if (d < best) best = d, height = at.h;
  }
  return height;
}

bool Patch::contains(float u, float v, float tolerance) const {
  const PlanePoint q{u, v, 0};
  if (outline.empty()) return false;
  if (outline.size() == 1) return distance(outline[0], q) <= tolerance;
  if (outline.size() == 2)
    return distance(lerp(outline[0], outline[1], nearestOnSegment(outline[0], outline[1], q)), q) <=
           tolerance;
  for (size_t i = 0; i < outline.size(); ++i) {
    if (turn(outline[i], outline[(i + 1) % outline.size()], q) < -tolerance * sides[i])
      return false;
  }
  return true;
}

PlanePoint nearestPlace(const std::vector<PlanePoint>& region, float u, float v) {
  const PlanePoint q{u, v, 0};
  if (region.empty()) return q;
  bool in = region.size() >= 3;
  for (size_t i = 0; i < region.size() && in; ++i)
    in = inside(region[i], region[(i + 1) % region.size()], q) >= 0;
  if (in) return q;
  PlanePoint best = region[0];
  float bestDistance = INFINITY;
  for (size_t i = 0; i < region.size(); ++i) {
    const PlanePoint& e0 = region[i];
    const PlanePoint& e1 = region[(i + 1) % region.size()];
    const PlanePoint at = lerp(e0, e1, nearestOnSegment(e0, e1, q));
    const float d = distance(at, q);
    if (d < bestDistance) bestDistance = d, best = at;
  }
  return best;
}

void patchOverlap(const Patch& patchA, const Patch& patchB, float tolerance,
                  std::vector<PlanePoint>& out, std::vector<PlanePoint>& scratch) {
  const std::vector<PlanePoint>& a = patchA.corners();
  const std::vector<PlanePoint>& b = patchB.corners();
  out.clear();
  if (a.empty() || b.empty()) return;
  if (a.size() >= 3 && b.size() >= 3) {
    // Sutherland-Hodgman: b's outline clipped by each side of a's.
    out = b;
    for (size_t i = 0; i < a.size() && !out.empty(); ++i) {
      const PlanePoint& e0 = a[i];
      const PlanePoint& e1 = a[(i + 1) % a.size()];
      scratch.swap(out);
      out.clear();
      for (size_t k = 0; k < scratch.size(); ++k) {
        const PlanePoint& p = scratch[k];
        const PlanePoint& q = scratch[(k + 1) % scratch.size()];
        // Within tolerance of the side counts as inside; a crossing is placed on the side.
        const float sp = inside(e0, e1, p), sq = inside(e0, e1, q);
        const bool pIn = sp >= -tolerance, qIn = sq >= -tolerance;
        if (pIn) out.push_back(p);
        if (pIn != qIn) out.push_back(lerp(p, q, std::clamp(sp / (sp - sq), 0.0f, 1.0f)));
      }
    }
  } else if (a.size() >= 3 || b.size() >= 3) {
    const std::vector<PlanePoint>& poly = a.size() >= 3 ? a : b;
    const std::vector<PlanePoint>& low = a.size() >= 3 ? b : a;
    if (low.size() == 2) {
      clipSegment(low[0], low[1], poly, tolerance, out);
    } else {
      bool in = true;
      for (size_t i = 0; i < poly.size() && in; ++i)
        in = inside(poly[i], poly[(i + 1) % poly.size()], low[0]) >= -tolerance;
      if (in) out.push_back(low[0]);
    }
  } else if (a.size() == 2 && b.size() == 2) {
    meetSegments(a[0], a[1], b[0], b[1], tolerance, out);
  } else {
    // A point against a point or a segment.
    const PlanePoint& q = a.size() == 1 ? a[0] : b[0];
    const std::vector<PlanePoint>& other = a.size() == 1 ? b : a;
    const PlanePoint at = other.size() == 2
                              ? lerp(other[0], other[1], nearestOnSegment(other[0], other[1], q))
                              : other[0];
    if (distance(at, q) <= tolerance) out.push_back(q);
  }
  if (!out.empty()) return;
  // The patches miss each other in the plane (the axis is the nearest of those tried, not
  // the exact direction of least overlap): a corner or an edge pressing on the rim of a face
  // touches at the face's place nearest it; two patches alike, at the middle of their closest
  // places.
  PlanePoint onA = a[0], onB = b[0];
  closestPlaces(a, b, onA, onB);
  if (a.size() != b.size() && (a.size() >= 3 || b.size() >= 3))
    out.push_back(a.size() > b.size() ? onA : onB);
  else
    out.push_back(lerp(onA, onB, 0.5f));
}

}  // namespace narrow
