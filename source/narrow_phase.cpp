// Separating-axis test on hull points: reference frame, axis order, axis cache, contacts.
#include "narrow_phase.h"

#include <algorithm>
#include <cmath>

#include "broad_phase.h"
#include "collision_shapes.h"
#include "game_object.h"

namespace {

const CollisionComp* shapeOf(const GameObject& obj) {
  const auto it = obj.componentList.find("CollisionComp");
  if (it == obj.componentList.end()) return nullptr;
  return dynamic_cast<const CollisionComp*>(it->second.get());
}

bool near(const Vector& a, const Vector& b, float tolerance) {
  return std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z) < tolerance;
}

bool containsNear(const std::vector<Vector>& items, const Vector& v, float tolerance) {
  for (const Vector& e : items) {
    if (near(e, v, tolerance)) return true;
  }
  return false;
}

// The projection interval of points on p, with the indices of the points that gave the
// minimum and the maximum (the earliest wins a tie).
struct Projection {
  Span span;
  unsigned minIndex = 0, maxIndex = 0;
};

Projection project(const std::vector<Vector>& points, const Vector& p) {
  Projection r;
  const float first = Dot(p, points[0]);
  r.span = Span(first, first);
  for (unsigned i = 1; i < points.size(); ++i) {
    const int side = r.span.extend(Dot(p, points[i]));
    if (side < 0) r.minIndex = i;
    if (side > 0) r.maxIndex = i;
  }
  return r;
}

}  // namespace

// Cheaper than the generic set: the axis set's tolerance is fixed.
static constexpr float kAxisTolerance = 1e-8f;

const std::vector<Vector>& NarrowPhase::directions(const CollisionComp& shape, bool faces) {
  const std::vector<Vector>& stored = faces ? shape.faceNormals.items : shape.edgeDirections.items;
  const bool isReference = (&shape == shapeL) == referenceIsL;
  if (isReference) return stored;
  std::vector<Vector>& out = faces ? rotatedFaces : rotatedEdges;
  out.clear();
  for (const Vector& d : stored) out.push_back(Rotate(rotation, d));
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
  crosses.clear();
  crossTolerance = 0.5f * (l.edgeDirections.tolerance + f.edgeDirections.tolerance);
}

bool NarrowPhase::generateAxis() {
  for (;;) {
    if (stage == 0 || stage == 2) {
      // Face normals of L (stage 0, 1) then of F (stage 2, 3).
      const CollisionComp& shape = stage == 0 ? *shapeL : *shapeF;
      facesCurrent = &directions(shape, true);
      ++stage;
      outer = 0;
    }
    if (stage == 1 || stage == 3) {
      while (outer < facesCurrent->size()) {
        const Vector& n = (*facesCurrent)[outer++];
        if (!containsNear(axes, n, kAxisTolerance)) {
          axes.push_back(n);
          return true;
        }
      }
      ++stage;
      continue;
    }
    if (stage == 4) {
      // Both edge sets, the non-reference one rotated into the reference frame. The rotated
      // copy lives in rotatedEdges, so L's and F's lists never both need it.
      edgesL = &directions(*shapeL, false);
      edgesF = &directions(*shapeF, false);
      outer = inner = 0;
      ++stage;
    }
    if (stage == 5) {
      while (outer < edgesL->size()) {
        if (inner >= edgesF->size()) {
          inner = 0;
          ++outer;
          continue;
        }
        const Vector c = Cross((*edgesL)[outer], (*edgesF)[inner++]);
        if (!(std::fabs(c.x) > 1e-8f && std::fabs(c.y) > 1e-8f && std::fabs(c.z) > 1e-8f)) {
          continue;
        }
        if (containsNear(crosses, c, crossTolerance)) continue;
        crosses.push_back(c);
        // Depths are compared across axes, so every axis must be a unit vector: the cross
        // product of two nearly parallel edges is tiny and would otherwise always give the
        // least depth, with a normal far from unit length.
        const Vector n = Normalized(c);
        if (!containsNear(axes, n, kAxisTolerance)) {
          axes.push_back(n);
          return true;
        }
      }
      ++stage;
    }
    return false;
  }
}

size_t NarrowPhase::testPair(const GameObject& a, const GameObject& b, bool multipleContacts,
                             std::vector<Contact>& out) {
  const CollisionComp* shapeA = shapeOf(a);
  const CollisionComp* shapeB = shapeOf(b);
  if (!shapeA || !shapeB) return 0;
  return testShapes(a.name, *shapeA, QuatVec(a.orientation, a.position), b.name, *shapeB,
                    QuatVec(b.orientation, b.position), multipleContacts, out);
}

size_t NarrowPhase::testShapes(const std::string& nameA, const CollisionComp& a,
                               const QuatVec& poseA, const std::string& nameB,
                               const CollisionComp& b, const QuatVec& poseB,
                               bool multipleContacts, std::vector<Contact>& out) {
  axesTested = 0;
  if (a.hullPoints.empty() || b.hullPoints.empty()) return 0;

  // The larger point set stays as stored; only the smaller one is transformed.
  const bool referenceIsA = a.hullPoints.size() > b.hullPoints.size();
  referenceWasA = referenceIsA;
  const QuatVec& x = referenceIsA ? poseA : poseB;
  const QuatVec m = x.Inverse() * (referenceIsA ? poseB : poseA);
  const std::vector<Vector>& moving = referenceIsA ? b.hullPoints : a.hullPoints;
  std::vector<Vector>& moved = referenceIsA ? pointsB : pointsA;
  moved.clear();
  for (const Vector& p : moving) moved.push_back(m.Transform(p));
  const std::vector<Vector>& ptsA = referenceIsA ? a.hullPoints : pointsA;
  const std::vector<Vector>& ptsB = referenceIsA ? pointsB : b.hullPoints;

  const bool aIsLarger = nameA > nameB;
  const CollisionComp& l = aIsLarger ? a : b;
  const CollisionComp& f = aIsLarger ? b : a;
  beginAxes(l, f, aIsLarger == referenceIsA, m.q);

  if (nameA < nameB) {
    key.first.assign(nameA);
    key.second.assign(nameB);
  } else {
    key.first.assign(nameB);
    key.second.assign(nameA);
  }
  const auto cached = cache.find(key);
  const size_t start = cached == cache.end() ? 0 : cached->second;

  // Axes up to the cached one are generated first; if the list ends sooner, its length is
  // known and the start wraps as the modulus says.
  while (axes.size() <= start && generateAxis()) {
  }
  bool complete = axes.size() <= start;
  size_t count = axes.size();

  Candidate best{0, Vector(), 0, 0};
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

    const Projection spanA = project(ptsA, p);
    const Projection spanB = project(ptsB, p);
    if (!overlaps(spanA.span, spanB.span)) {
      if (cached == cache.end()) {
        cache.emplace(key, static_cast<unsigned>(idx));
      } else {
        cached->second = static_cast<unsigned>(idx);
      }
      return 0;
    }
    const float dPlus = spanA.span.max - spanB.span.min;
    const float dMinus = spanB.span.max - spanA.span.min;
    const Candidate c = dPlus <= dMinus
                            ? Candidate{dPlus, p, spanA.maxIndex, spanB.minIndex}
                            : Candidate{dMinus, -p, spanA.minIndex, spanB.maxIndex};
    // Ties keep the axis tested first.
    if (!haveBest || c.depth < best.depth) {
      best = c;
      haveBest = true;
    }
  }
  if (!haveBest) return 0;

  const Vector normalW = Rotate(x.q, best.normal);
  const size_t before = out.size();
  if (!multipleContacts) {
    Contact& c = out.emplace_back();
    c.nameA = nameA;
    c.nameB = nameB;
    c.pointB = x.Transform(ptsB[best.pointB]);
    c.depth = best.depth;
    c.pointA = c.pointB + best.depth * normalW;
    c.normal = normalW;
    return 1;
  }

  const Vector n = best.normal;
  // The point of A furthest along the normal; the last of equal ones, as after a stable sort.
  unsigned topIndex = 0;
  float top = Dot(ptsA[0], n);
  for (unsigned i = 1; i < ptsA.size(); ++i) {
    const float proj = Dot(ptsA[i], n);
    if (proj >= top) top = proj, topIndex = i;
  }
  const Vector t = ptsA[topIndex];
  float deepest = Dot(ptsB[0], -n);
  for (const Vector& p : ptsB) deepest = std::max(deepest, Dot(p, -n));
  // The B points close to the deepest one, deepest first; among equal depths the later
  // point comes first, as a stable ascending sort walked backwards gives.
  const float band = 0.05f * b.radius;
  deepB.clear();
  for (unsigned i = 0; i < ptsB.size(); ++i) {
    const float proj = Dot(ptsB[i], -n);
    if (deepest - proj < band) deepB.emplace_back(proj, i);
  }
  std::sort(deepB.begin(), deepB.end(), [](const auto& u, const auto& v) {
    return u.first != v.first ? u.first > v.first : u.second > v.second;
  });
  for (const auto& [proj, i] : deepB) {
    const Vector& q = ptsB[i];
    const float dist = std::fabs(Dot(q - t, n));
    Contact& c = out.emplace_back();
    c.nameA = nameA;
    c.nameB = nameB;
    c.pointB = x.Transform(q);
    c.depth = dist;
    c.pointA = c.pointB + dist * normalW;
    c.normal = normalW;
  }
  return out.size() - before;
}

std::optional<unsigned> NarrowPhase::cachedAxis(const std::string& nameA,
                                                const std::string& nameB) const {
  const auto it = cache.find(nameA < nameB ? std::make_pair(nameA, nameB)
                                           : std::make_pair(nameB, nameA));
  if (it == cache.end()) return std::nullopt;
  return it->second;
}
