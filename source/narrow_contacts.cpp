// Contact building of the pair test: one contact at the deepest points, or several where the
// two bodies overlap: the corners of one body that lie inside the other, and the corners of
// the region where their nearest patches meet.
#include "narrow_contacts.h"

#include <algorithm>
#include <cmath>

#include "collision_shapes.h"
#include "engine_assert.h"
#include "narrow_internal.h"
#include "narrow_projection.h"

namespace narrow {

namespace {

// The scalar near test of the axis set (tolerance 1e-8).
bool nearAxis(const Vector& a, const Vector& b) {
  constexpr float kTolerance = 1e-8f;
  const float dx = std::fabs(a.x - b.x);
  if (NanOrAtLeast(dx, kTolerance)) return false;
  const float dxy = dx + std::fabs(a.y - b.y);
  if (NanOrAtLeast(dxy, kTolerance)) return false;
  return dxy + std::fabs(a.z - b.z) < kTolerance;
}

// The highest or lowest projection of the points, as extending from the first point with
// std::max or std::min gives it: the vector loop's ends where no value is NaN (they differ at
// most in the sign of a zero, which no use of them tells apart), else the plain loop, whose
// answer then depends on where the NaN stands.
float highest(const std::vector<Vector>& points, const Vector& axis) {
  float lo, hi;
  if (projectEnds(points, axis, lo, hi)) return hi;
  hi = Dot(points[0], axis);
  for (const Vector& p : points) hi = std::max(hi, Dot(p, axis));
  return hi;
}

float lowest(const std::vector<Vector>& points, const Vector& axis) {
  float lo, hi;
  if (projectEnds(points, axis, lo, hi)) return lo;
  lo = Dot(points[0], axis);
  for (const Vector& p : points) lo = std::min(lo, Dot(p, axis));
  return lo;
}

}  // namespace

// The one contact of the pair's deepest points along the chosen axis.
void ContactBuilder::addDeepest(const PairInFrame& pair, const BestAxis& best,
                                const Vector& normalW, std::vector<Contact>& out) {
  Contact& c = out.emplace_back();
  c.nameA = pair.nameA;
  c.nameB = pair.nameB;
  c.pointB = rotate(pair.x.q, pair.pointsB[best.pointB]) + pair.x.t;
  c.depth = best.depth;
  ENGINE_ASSERT(!(c.depth < 0));
  c.pointA = c.pointB + best.depth * normalW;
  c.normal = normalW;
}

// The points of one body that lie inside the other, near its deepest one along the normal,
// each with its own depth. A point must lie inside the other body and below its surface: a
// face tilted against it, or wider than it, otherwise gives contacts where it hangs clear, and
// their rows push the bodies apart where nothing touches.
void ContactBuilder::collect(const PairInFrame& pair, const BestAxis& best, const Vector& normalW,
                             bool incidentIsA, std::vector<Contact>& out) {
  const std::vector<Vector>& incident = incidentIsA ? pair.pointsA : pair.pointsB;
  const std::vector<Vector>& other = incidentIsA ? pair.pointsB : pair.pointsA;
  const CollisionComp& incidentShape = incidentIsA ? pair.a : pair.b;
  const CollisionComp& otherShape = incidentIsA ? pair.b : pair.a;
  const bool otherIsReference = incidentIsA ? !pair.referenceIsA : pair.referenceIsA;
  // Into the other body: from A into B when A's points are the incident ones.
  const Vector d = incidentIsA ? best.normal : -best.normal;

  slabs.clear();
  for (const Vector& stored : otherShape.faceNormals.items) {
    const Vector f = otherIsReference ? stored : rotate(pair.m, stored);
    slabs.push_back({f, highest(other, f)});
  }
  // As wide as the band of the smaller body: corners of equal stacked faces drift across
  // each other's edges, but a point of a small body beyond the edge of a large one hangs in
  // the air.
  const float slack = 0.05f * std::min(pair.a.radius, pair.b.radius);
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
  const float deepest = highest(incident, d);
  // Deepest first; among equal depths the later point comes first, as a stable ascending
  // sort walked backwards gives.
  const float band = 0.05f * incidentShape.radius;
  deep.clear();
  for (unsigned i = 0; i < incident.size(); ++i) {
    const float proj = Dot(incident[i], d);
    if (deepest - proj < band && insideOther(incident[i])) deep.emplace_back(proj, i);
  }
  std::sort(deep.begin(), deep.end(), [](const auto& u, const auto& v) {
    return u.first != v.first ? u.first > v.first : u.second > v.second;
  });
  for (const auto& [proj, i] : deep) {
    const Vector& q = incident[i];
    // Signed: a point short of the other body's surface is apart from it.
    const float dist = Dot(q - t, d);
    if (NanOrAtMost(dist, 0)) continue;
    // A corner within the slack but past the overlap (a face drifted a little across the
    // other's edge) touches at the overlap's nearest place instead, where both bodies are.
    const float pu = Dot(q, u), pv = Dot(q, v);
    if (!(patchA.contains(pu, pv, drift) && patchB.contains(pu, pv, drift))) {
      addAtPlace(pair, best, normalW, nearestPlace(places, pu, pv), out);
      continue;
    }
    const Vector at = rotate(pair.x.q, q) + pair.x.t;
    Contact& c = out.emplace_back();
    c.nameA = pair.nameA;
    c.nameB = pair.nameB;
    c.depth = dist;
    if (incidentIsA) {
      c.pointA = at;
      c.pointB = at - dist * normalW;
    } else {
      c.pointB = at;
      c.pointA = at + dist * normalW;
    }
    c.normal = normalW;
    taken.push_back({pu, pv, 0});
  }
}

// Each body's points nearest the other along the normal make a patch (a corner, an edge or a
// face); where the bodies touch is where the two patches overlap across the normal.
void ContactBuilder::findPatches(const PairInFrame& pair, const BestAxis& best) {
  const Vector& n = best.normal;
  const Vector helper = std::fabs(n.x) < 0.6f ? Vector(1, 0, 0) : Vector(0, 1, 0);
  u = Normalized(Cross(n, helper));
  v = Cross(n, u);
  const float smaller = std::min(pair.a.radius, pair.b.radius);
  // A face tilted by up to about 3 degrees stays whole, each point at its own height.
  const float band = 0.05f * smaller;
  tolerance = std::max(1e-4f * smaller, 1e-5f);
  merge = band;
  drift = 0.2f * band;
  topA = highest(pair.pointsA, n);
  bottomB = lowest(pair.pointsB, n);
  nearPoints.clear();
  for (const Vector& p : pair.pointsA) {
    const float h = Dot(p, n);
    if (h >= topA - band) nearPoints.push_back({Dot(p, u), Dot(p, v), h});
  }
  patchA.build(nearPoints, tolerance, false);
  nearPoints.clear();
  for (const Vector& p : pair.pointsB) {
    const float h = Dot(p, n);
    if (h <= bottomB + band) nearPoints.push_back({Dot(p, u), Dot(p, v), h});
  }
  patchB.build(nearPoints, tolerance, true);
  patchOverlap(patchA, patchB, tolerance, places, nearPoints);
  taken.clear();
}

// A contact at a place of the overlap, with the depth between the two surfaces there, no
// deeper than either surface reaches past the other body's extreme (a place between two faces
// that tilt alike is no deeper than their corners); none where they are apart.
bool ContactBuilder::addAtPlace(const PairInFrame& pair, const BestAxis& best,
                                const Vector& normalW, PlanePoint q, std::vector<Contact>& out,
                                bool evenIfApart) {
  q.h = patchB.heightAt(q.u, q.v);
  float depth = std::min(topA - q.h, patchA.heightAt(q.u, q.v) - bottomB);
  if (!(depth > 0)) {
    if (!evenIfApart) return false;
    depth = 0;
  }
  Contact& c = out.emplace_back();
  c.nameA = pair.nameA;
  c.nameB = pair.nameB;
  c.depth = depth;
  c.pointB = rotate(pair.x.q, q.u * u + q.v * v + q.h * best.normal) + pair.x.t;
  c.pointA = c.pointB + depth * normalW;
  c.normal = normalW;
  taken.push_back(q);
  return true;
}

// The corners of the patches' overlap that no corner of a body stands on already: where a
// face reaches past the other body's edge, or edges cross, the bodies touch there. Each has
// the depth between the two surfaces at its place; where they are apart it takes no part.
void ContactBuilder::addOverlapCorners(const PairInFrame& pair, const BestAxis& best,
                                       const Vector& normalW, size_t before,
                                       std::vector<Contact>& out) {
  deep.clear();
  // The region the bodies' own corners already hold up: a place of the overlap within reach of
  // it adds nothing but a contact at a place that shifts with every small turn (where nearly
  // parallel edges cross).
  // Mostly every place is one of those corners: the region is made only when one is not.
  bool coveredMade = false;
  for (unsigned i = 0; i < places.size(); ++i) {
    PlanePoint& q = places[i];
    const auto near = [&](const PlanePoint& r) {
      return std::fabs(r.u - q.u) + std::fabs(r.v - q.v) < merge;
    };
    if (std::any_of(places.begin(), places.begin() + i, near)) continue;
    if (std::any_of(taken.begin(), taken.end(), near)) continue;
    if (!coveredMade) {
      covered.build(taken, tolerance, false);
      coveredMade = true;
    }
    if (!covered.corners().empty() && near(nearestPlace(covered.corners(), q.u, q.v))) continue;
    const float hB = patchB.heightAt(q.u, q.v);
    deep.emplace_back(std::min(topA - hB, patchA.heightAt(q.u, q.v) - bottomB), i);
  }
  // Deepest first, equal depths in the order found.
  std::stable_sort(deep.begin(), deep.end(),
                   [](const auto& s, const auto& t) { return s.first > t.first; });
  for (const auto& [depth, i] : deep) addAtPlace(pair, best, normalW, places[i], out);
  // Touching only where the surfaces are not flat (met at the rim of a patch): the deepest
  // place stands for the touch.
  if (out.size() == before && !deep.empty())
    addAtPlace(pair, best, normalW, places[deep[0].second], out, true);
}

size_t ContactBuilder::build(const PairInFrame& pair, const BestAxis& best, bool multipleContacts,
                             std::vector<Contact>& out) {
  const Vector normalW = rotate(pair.x.q, best.normal);
  const size_t before = out.size();
  if (!multipleContacts) {
    addDeepest(pair, best, normalW, out);
    return 1;
  }
  // The points are looked for first on the body that does not own the face the normal came
  // from: every point of the owner's face lies at the same depth along its own normal,
  // whatever is under it.
  findPatches(pair, best);
  bool faceOfB =
      (best.owner == kFaceOfL && !pair.aIsLarger) || (best.owner == kFaceOfF && pair.aIsLarger);
  // When the other body has a face along the normal too, the axis was listed under whichever
  // name sorts first; of two parallel faces the larger body's is the one the other rests on.
  if (best.owner != kEdgePair && pair.a.radius != pair.b.radius) {
    const CollisionComp& other = faceOfB ? pair.a : pair.b;
    const bool otherIsReference = faceOfB == pair.referenceIsA;
    for (const Vector& stored : other.faceNormals.items) {
      const Vector f = otherIsReference ? stored : rotate(pair.m, stored);
      if (nearAxis(f, best.normal) || nearAxis(f, -best.normal)) {
        faceOfB = pair.b.radius > pair.a.radius;
        break;
      }
    }
  }
  collect(pair, best, normalW, faceOfB, out);
  // Parallel faces of which the owner's is the smaller: its own corners are the ones inside.
  if (out.size() == before) collect(pair, best, normalW, !faceOfB, out);
  addOverlapCorners(pair, best, normalW, before, out);
  // Only without any overlap to stand on (no patch points at all).
  if (out.size() == before) addDeepest(pair, best, normalW, out);
  return out.size() - before;
}

}  // namespace narrow
