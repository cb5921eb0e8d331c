// Contact building of the pair test: one contact at the deepest points, or several at the
// corners of one body that lie inside the other.
#include "narrow_contacts.h"

#include <algorithm>
#include <cmath>

#include "collision_shapes.h"
#include "engine_assert.h"
#include "narrow_internal.h"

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
    float reach = Dot(other[0], f);
    for (const Vector& p : other) reach = std::max(reach, Dot(p, f));
    slabs.push_back({f, reach});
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
  float deepest = Dot(incident[0], d);
  for (const Vector& p : incident) deepest = std::max(deepest, Dot(p, d));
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
  }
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
  // Edges crossing edges leave no corner inside the other body: the pair's own deepest points
  // then make the one contact.
  if (out.size() == before) addDeepest(pair, best, normalW, out);
  return out.size() - before;
}

}  // namespace narrow
