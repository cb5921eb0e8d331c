// Separating-axis test on hull points: reference frame, the first-axis shortcut, the axis
// loop, and the per-pair cache of the separating axis.
#include "narrow_phase.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "collision_shapes.h"
#include "convex_hull.h"
#include "engine_assert.h"
#include "game_object.h"
#include "narrow_internal.h"
#include "narrow_sphere.h"

using narrow::Projection;

namespace {

const CollisionComp* shapeOf(const GameObject& obj) {
  return obj.FindComponent<const CollisionComp>("CollisionComp");
}

}  // namespace

uint32_t NarrowPhase::nameId(const std::string& name) {
  const auto [it, added] = ids.try_emplace(name, static_cast<uint32_t>(ids.size()));
  return it->second;
}

uint32_t NarrowPhase::nameOrder(uint32_t id) {
  if (orderOfId.size() != ids.size()) {
    std::vector<const std::pair<const std::string, uint32_t>*> byName;
    byName.reserve(ids.size());
    for (const auto& entry : ids) byName.push_back(&entry);
    std::sort(byName.begin(), byName.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    orderOfId.assign(ids.size(), 0);
    for (uint32_t place = 0; place < byName.size(); ++place)
      orderOfId[byName[place]->second] = place;
  }
  return orderOfId[id];
}

bool NarrowPhase::knownName(const std::string& name, uint32_t& id, uint32_t& order) const {
  if (orderOfId.size() != ids.size()) return false;
  const auto it = ids.find(name);
  if (it == ids.end()) return false;
  id = it->second;
  order = orderOfId[id];
  return true;
}

namespace {
// Adding +0 turns a -0 into +0, so that values equal as floats hash alike.
uint32_t axisHash(float x, float y, float z, unsigned bits) {
  const auto word = [](float v) {
    v += 0.0f;
    uint32_t w;
    std::memcpy(&w, &v, sizeof w);
    return w;
  };
  return (word(x) * 0x9E3779B1u ^ word(y) * 0x85EBCA77u ^ word(z) * 0xC2B2AE3Du) >> (32 - bits);
}
}  // namespace

void NarrowPhase::ProjectedAxes::begin() {
  // The marks of earlier tests tell their slots apart; they are cleared only when the count
  // wraps.
  if (++test == 0) {
    for (Slot& s : slots) s.test = 0;
    test = 1;
  }
}

bool NarrowPhase::ProjectedAxes::holdsNegationOf(const Vector& p) const {
  const Slot& s = slots[axisHash(-p.x, -p.y, -p.z, kBits)];
  return s.test == test && s.x == -p.x && s.y == -p.y && s.z == -p.z;
}

void NarrowPhase::ProjectedAxes::add(const Vector& p) {
  slots[axisHash(p.x, p.y, p.z, kBits)] = {p.x, p.y, p.z, test};
}

size_t NarrowPhase::AxisCache::slotOf(uint64_t key) const {
  // Both ids must reach the low bits that pick the slot.
  uint64_t h = key;
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  h ^= h >> 31;
  return static_cast<size_t>(h) & (slots.size() - 1);
}

NarrowPhase::AxisSlot* NarrowPhase::AxisCache::find(uint64_t key) {
  return const_cast<AxisSlot*>(static_cast<const AxisCache*>(this)->find(key));
}

const NarrowPhase::AxisSlot* NarrowPhase::AxisCache::find(uint64_t key) const {
  if (slots.empty()) return nullptr;
  for (size_t i = slotOf(key);; i = (i + 1) & (slots.size() - 1)) {
    const Slot& s = slots[i];
    if (s.key == kUnused) return nullptr;
    if (s.key == key) return &s.value;
  }
}

void NarrowPhase::AxisCache::reserve(size_t more) {
  size_t size = std::max<size_t>(64, slots.size());
  while (2 * (count + more) > size) size *= 2;
  if (size == slots.size()) return;
  std::vector<Slot> old = std::move(slots);
  slots.assign(size, Slot());
  count = 0;
  for (const Slot& s : old) {
    if (s.key != kUnused) insert(s.key) = s.value;
  }
}

NarrowPhase::AxisSlot& NarrowPhase::AxisCache::insert(uint64_t key) {
  if (AxisSlot* held = find(key)) return *held;
  if (2 * (count + 1) > slots.size()) reserve(1);
  size_t i = slotOf(key);
  ENGINE_ASSERT(key != kUnused);
  while (slots[i].key != kUnused) i = (i + 1) & (slots.size() - 1);
  slots[i].key = key;
  ++count;
  return slots[i].value;
}

NarrowPhase::AxisSlot& NarrowPhase::axisSlot(const Side& a, const Side& b) {
  return cache.insert(pairKey(a.order < b.order, a.id, b.id));
}

NarrowPhase::AxisSlot* NarrowPhase::findAxisSlot(const Side& a, const Side& b) {
  return cache.find(pairKey(a.order < b.order, a.id, b.id));
}

size_t NarrowPhase::testPair(const GameObject& a, const GameObject& b, bool multipleContacts,
                             std::vector<Contact>& out) {
  const CollisionComp* shapeA = shapeOf(a);
  const CollisionComp* shapeB = shapeOf(b);
  if (!shapeA || !shapeB) return 0;
  const uint32_t idA = nameId(a.name), idB = nameId(b.name);
  return testShapes({a.name, idA, nameOrder(idA), *shapeA, QuatVec(a.orientation, a.position)},
                    {b.name, idB, nameOrder(idB), *shapeB, QuatVec(b.orientation, b.position)},
                    multipleContacts, out);
}

size_t NarrowPhase::testShapes(const Side& sideA, const Side& sideB, bool multipleContacts,
                               std::vector<Contact>& out) {
  return testWithSlot(sideA, sideB, multipleContacts, out, axisSlot(sideA, sideB));
}

namespace {
void nameContacts(Contact* c, size_t count, const std::string& nameA, const std::string& nameB) {
  for (size_t i = 0; i < count; ++i) {
    c[i].nameA = nameA;
    c[i].nameB = nameB;
  }
}
}  // namespace

size_t NarrowPhase::testWithSlot(const Side& sideA, const Side& sideB, bool multipleContacts,
                                 std::vector<Contact>& out, AxisSlot& slot) {
  const size_t first = out.size();
  if (const narrow::CachedPair* held = reusable(sideA, sideB, multipleContacts)) {
    out.resize(first + held->count);
    narrow::carryContacts(*held, sideA.pose, sideB.pose, out.data() + first);
  } else {
    const CollisionComp& a = sideA.shape;
    const CollisionComp& b = sideB.shape;
    if (!(reducedHulls && a.solid() && b.solid()) &&
        !(trueSpheres && (a.sphereRadius > 0 || b.sphereRadius > 0))) {
      axesTested = 0;
      edgesUncounted = false;
      reused = false;
      if (a.hullPoints.empty() || b.hullPoints.empty()) return 0;
      return testWelded(sideA, sideB, multipleContacts, out, slot);
    }
    fresh.clear();
    testFresh(sideA, sideB, multipleContacts, fresh, slot);
    out.resize(first + fresh.size());
    for (size_t i = 0; i < fresh.size(); ++i) fresh[i].writeTo(out[first + i]);
  }
  nameContacts(out.data() + first, out.size() - first, sideA.name, sideB.name);
  return out.size() - first;
}

const narrow::CachedPair* NarrowPhase::reusable(const Side& sideA, const Side& sideB,
                                                bool multipleContacts) {
  const CollisionComp& a = sideA.shape;
  const CollisionComp& b = sideB.shape;
  reused = false;
  // Spheres are told first: they are never in the table, and their features are not read.
  if (!reducedHulls || (trueSpheres && (a.sphereRadius > 0 || b.sphereRadius > 0)) ||
      a.hullPoints.empty() || b.hullPoints.empty() || !a.solid() || !b.solid())
    return nullptr;
  const narrow::PairCache& table = pairsOwner ? pairsOwner->pairs : pairs;
  const narrow::CachedPair* held =
      table.find(pairKey(sideA.order < sideB.order, sideA.id, sideB.id));
  if (!held || held->idA != sideA.id || held->shapeA != &a || held->shapeB != &b ||
      held->manyPoints != multipleContacts ||
      !narrow::PairCache::stillFits(*held, narrow::relative(sideA.pose, sideB.pose)))
    return nullptr;
  axesTested = 0;
  edgesUncounted = false;
  kept.push_back(table.placeOf(*held));
  reused = true;
  ++reusedThisFrame;
  return held;
}

size_t NarrowPhase::testFresh(const Side& sideA, const Side& sideB, bool multipleContacts,
                              std::vector<narrow::PairContact>& out, AxisSlot& slot) {
  const CollisionComp& a = sideA.shape;
  const CollisionComp& b = sideB.shape;
  axesTested = 0;
  reused = false;
  edgesUncounted = false;
  if (a.hullPoints.empty() || b.hullPoints.empty()) return 0;
  if (trueSpheres && (a.sphereRadius > 0 || b.sphereRadius > 0))
    return narrow::sphereContact({a, sideA.pose}, {b, sideB.pose}, out, hullOffsets);
  if (reducedHulls && a.solid() && b.solid())
    return testFeatures(sideA, sideB, multipleContacts, out, slot);
  welded.clear();
  testWelded(sideA, sideB, multipleContacts, welded, slot);
  for (const Contact& c : welded) out.push_back({c.pointA, c.pointB, c.normal, c.depth});
  return welded.size();
}

size_t NarrowPhase::testWelded(const Side& sideA, const Side& sideB, bool multipleContacts,
                               std::vector<Contact>& out, AxisSlot& slot) {
  const CollisionComp& a = sideA.shape;
  const CollisionComp& b = sideB.shape;
  // The larger point set stays as stored; only the smaller one is transformed.
  const bool referenceIsA = a.hullPoints.size() > b.hullPoints.size();
  referenceWasA = referenceIsA;
  const QuatVec& x = referenceIsA ? sideA.pose : sideB.pose;
  const QuatVec m = narrow::relative(x, referenceIsA ? sideB.pose : sideA.pose);
  const std::vector<Vector>& moving = referenceIsA ? b.hullPoints : a.hullPoints;
  const std::vector<Vector>& fixed = referenceIsA ? a.hullPoints : b.hullPoints;

  const bool aIsLarger = sideA.order > sideB.order;
  axes.begin(aIsLarger ? a : b, aIsLarger ? b : a, aIsLarger == referenceIsA, m.q);

  const size_t start = slot.known ? slot.axis : 0;
  const auto separatedBy = [&slot](size_t axis) {
    slot.axis = static_cast<unsigned>(axis);
    slot.known = true;
  };

  // Axes up to the cached one are generated first; if the list ends sooner, its length is
  // known and the start wraps as the modulus says. Where the cached axis is one of L's faces
  // and those are all kept, it is known without the others, which a pair apart along it
  // never needs.
  const auto toStart = [&] {
    while (axes.axes().size() <= start && axes.next()) {
    }
  };
  Vector first;
  const bool leading = axes.leadingFace(start, first);
  if (!leading) toStart();
  bool complete = !leading && axes.axes().size() <= start;
  size_t count = axes.axes().size();
  if (!leading && count == 0) return 0;

  // Most candidate pairs are apart along the axis tried first. Projecting the moving points
  // on that axis carried into their own frame spares transforming every one of them.
  {
    const Vector p = leading ? first : axes.axes()[complete ? start % count : start];
    const Vector pMoving = narrow::rotate(Conjugate(m.q), p);
    Projection onFixed, onMoving;
    if (!narrow::projectEnds(fixed, p, onFixed.min, onFixed.max) ||
        !narrow::projectEnds(moving, pMoving, onMoving.min, onMoving.max)) {
      narrow::spanFromFirst(fixed, p, onFixed.min, onFixed.max);
      narrow::spanFromFirst(moving, pMoving, onMoving.min, onMoving.max);
    }
    const float offset = Dot(p, m.t);
    onMoving.min += offset;
    onMoving.max += offset;
    if (!overlap(onFixed, onMoving)) {
      axesTested = 1;
      separatedBy(complete ? start % count : start);
      return 0;
    }
  }

  if (leading) {
    toStart();
    ENGINE_ASSERT(axes.axes().size() > start &&
                  std::memcmp(&axes.axes()[start], &first, sizeof first) == 0);
  }

  moved.clear();
  for (const Vector& p : moving) moved.push_back(narrow::rotate(m.q, p) + m.t);
  const std::vector<Vector>& ptsA = referenceIsA ? a.hullPoints : moved;
  const std::vector<Vector>& ptsB = referenceIsA ? moved : b.hullPoints;
  columnsA.assign(ptsA);
  columnsB.assign(ptsB);

  narrow::BestAxis best{0, Vector(), 0, 0, narrow::kFaceOfL};
  bool haveBest = false;
  projected.begin();

  // The corners' depth on every axis; the axis where it is least is projected whole first,
  // and its depth rules out every axis whose corner depth is greater.
  bool bounded = false;
  float bound = 0;
  // Whether the list is cut after the last edge axis that could matter: every later one's corner
  // depth is known to be above a depth found on a face, so that the loop would pass over it.
  bool cut = false;
  const CornerList* cornersFixed = cornersOf(referenceIsA ? a : b);
  const CornerList* cornersMoving = cornersOf(referenceIsA ? b : a);
  if (cornersFixed && cornersMoving) {
    const auto pick = [](const std::vector<Vector>& points, const std::vector<uint32_t>& index,
                         std::vector<Vector>& out) {
      out.clear();
      for (const uint32_t k : index) out.push_back(points[k]);
    };
    pick(ptsA, (referenceIsA ? cornersFixed : cornersMoving)->index, cornerPointsA);
    pick(ptsB, (referenceIsA ? cornersMoving : cornersFixed)->index, cornerPointsB);
    // The reference body's corners are as stored: where they are a box, their projections
    // come from its size. (Asked of the points as they are now: a shape's points may change
    // under the same features.)
    Vector half;
    const Vector* box =
        narrow::boxHalfOf(referenceIsA ? cornerPointsA : cornerPointsB, half) ? &half : nullptr;
    // An edge axis whose corner depth is above the full depth on an axis made before it can
    // neither separate the pair (its intervals overlap) nor be its least-depth axis, nor the
    // axis where the corners' depth is least; an axis the loop visits only to find it no better
    // changes nothing. So the edge axes after the last product not shown above the depth on the
    // axis made where the corners' depth is least need not be made. The loop starts at an axis
    // made, so it visits the axes made in the order it would among them all.
    size_t leastMade = 0;
    Projection madeA, madeB;
    bool madeProjected = false;
    if (!complete) {
      while (axes.nextFace()) {
      }
      narrow::AxisGenerator::EdgeProducts edges;
      if (start < axes.axes().size() && axes.edgeProducts(edges)) {
        narrow::cornerDepths(axes.axes(), cornerPointsA, cornerPointsB, cornerDepth);
        leastMade = static_cast<size_t>(std::min_element(cornerDepth.begin(), cornerDepth.end()) -
                                        cornerDepth.begin());
        narrow::projectBoth(columnsA, columnsB, axes.axes()[leastMade], madeA, madeB);
        madeProjected = true;
        narrow::EdgePlace last;
        if (!overlap(madeA, madeB)) {
          // It separates the pair: from the cached axis on, the loop ends at it or at a separating
          // axis before it, all of them made, and comes to no axis after them.
          if (leastMade >= start) cut = complete = true;
        } else if (narrow::lastEdgeNotAbove({*edges.l, *edges.skipRow, *edges.f, *edges.columns,
                                             edges.row, edges.column},
                                            {cornerPointsA, referenceIsA ? box : nullptr},
                                            {cornerPointsB, referenceIsA ? nullptr : box},
                                            std::min(madeA.max - madeB.min, madeB.max - madeA.min),
                                            last)) {
          if (last.any) axes.nextEdgesThrough(last.row, last.column);
          cut = complete = true;
        }
      }
    }
    while (!complete && axes.next()) {
    }
    complete = true;
    count = axes.axes().size();
    // The depths taken stand where no axis was made since.
    if (!madeProjected || cornerDepth.size() != count)
      narrow::cornerDepths(axes.axes(), cornerPointsA, cornerPointsB, cornerDepth);
    const size_t least = static_cast<size_t>(
        std::min_element(cornerDepth.begin(), cornerDepth.end()) - cornerDepth.begin());
    Projection spanA = madeA, spanB = madeB;
    if (!madeProjected || least != leastMade)
      narrow::projectBoth(columnsA, columnsB, axes.axes()[least], spanA, spanB);
    if (overlap(spanA, spanB)) {
      bounded = true;
      bound = std::min(spanA.max - spanB.min, spanB.max - spanA.min);
    }
  }

  for (size_t i = 0;; ++i) {
    if (!complete && i + start >= axes.axes().size() && !axes.next()) {
      complete = true;
      count = axes.axes().size();
    }
    if (complete && i >= count) break;
    const size_t idx = complete ? (i + start) % count : i + start;
    const Vector p = axes.axes()[idx];
    ++axesTested;
    // Every product and sum of a projection on -p is that on p negated (up to the sign of a
    // zero, which no comparison tells apart), so the intervals on an axis whose negation was
    // projected before overlap as they did there, and its depth is that axis's: it neither
    // separates the pair nor replaces the best, which only a strictly lower depth does. (An
    // axis whose negation's slot was taken since is projected again, to the same effect.)
    if (projected.holdsNegationOf(p)) continue;
    // Its depth is at least its corners' (each end of the whole interval lies at or beyond the
    // corners', and rounding keeps the order), so strictly more than a depth found on another
    // axis: it is not the least, and both differences are above zero with neither interval
    // flat, so the intervals overlap.
    if (bounded && cornerDepth[idx] > bound) continue;
    projected.add(p);

    Projection spanA, spanB;
    narrow::projectBoth(columnsA, columnsB, p, spanA, spanB);
    if (!overlap(spanA, spanB)) {
      separatedBy(idx);
      // The loop over all the axes would have passed the edge axes after the last face.
      edgesUncounted = cut && axesTested > count - start;
      return 0;
    }
    const float dPlus = spanA.max - spanB.min;
    const float dMinus = spanB.max - spanA.min;
    const narrow::BestAxis c =
        dPlus <= dMinus
            ? narrow::BestAxis{dPlus, p, spanA.maxIndex, spanB.minIndex, axes.owner(idx)}
            : narrow::BestAxis{dMinus, -p, spanA.minIndex, spanB.maxIndex, axes.owner(idx)};
    // Ties keep the axis tested first.
    if (!haveBest || c.depth < best.depth) {
      best = c;
      haveBest = true;
    }
  }
  edgesUncounted = cut;
  if (!haveBest) return 0;
  const narrow::PairInFrame pair{sideA.name, sideB.name,   a,         b, ptsA,
                                 ptsB,       referenceIsA, aIsLarger, x, m.q};
  return contacts.build(pair, best, multipleContacts, out);
}

const NarrowPhase::CornerList* NarrowPhase::cornersOf(const CollisionComp& shape) {
  const ConvexFeatures* features = shape.features.get();
  if (!features || !features->solid()) return nullptr;
  const size_t points = shape.hullPoints.size();
  const CornerList*& last = cornerLists.last;
  if (!last || last->features != features || last->points != points) {
    CornerList& list = cornerLists.byFeatures[features];
    if (list.features != features || list.points != points) {
      // The features' corners are points of the hull they were made from. Any points of a
      // hull give a sound bound, so a shape whose points changed since keeps a sound if weaker
      // one, as long as the indices are in range.
      list.features = features;
      list.points = points;
      list.index.clear();
      for (const Vector& corner : features->vertices) {
        for (uint32_t k = 0; k < points; ++k) {
          if (std::memcmp(&shape.hullPoints[k], &corner, sizeof corner) == 0) {
            list.index.push_back(k);
            break;
          }
        }
      }
    }
    last = &list;
  }
  return last->index.empty() ? nullptr : last;
}

size_t NarrowPhase::testFeatures(const Side& sideA, const Side& sideB, bool multipleContacts,
                                 std::vector<narrow::PairContact>& out, AxisSlot& slot) {
  const CollisionComp& a = sideA.shape;
  const CollisionComp& b = sideB.shape;
  const QuatVec& x = sideA.pose;
  const QuatVec toA = narrow::relative(x, sideB.pose);
  const uint64_t key = pairKey(sideA.order < sideB.order, sideA.id, sideB.id);

  unsigned separating = 0;
  const float size = std::min(a.radius, b.radius);
  if (!features.collide(*a.features, *b.features, toA, size, slot.known ? &slot.axis : nullptr,
                        multipleContacts, separating, manifold)) {
    slot.axis = separating;
    slot.known = true;
    return 0;
  }
  narrow::CachedPair& entry = made.emplace_back();
  entry.key = key;
  entry.idA = sideA.id;
  entry.shapeA = &a;
  entry.shapeB = &b;
  entry.relative = toA;
  entry.normal = manifold.normal;
  entry.manyPoints = multipleContacts;
  entry.count = manifold.count;
  const Vector normalW = narrow::rotate(x.q, manifold.normal);
  const Quaternion back = Conjugate(toA.q);
  for (unsigned i = 0; i < manifold.count; ++i) {
    const Vector& p = manifold.pointB[i];
    const float depth = manifold.depth[i];
    entry.localA[i] = p + depth * manifold.normal;
    entry.localB[i] = narrow::rotate(back, p - toA.t);
    const Vector pointB = narrow::rotate(x.q, p) + x.t;
    out.push_back({pointB + depth * normalW, pointB, normalW, depth});
  }
  return manifold.count;
}

void NarrowPhase::endFrame(std::vector<NarrowPhase>* testers) {
  std::vector<std::vector<uint32_t>*> keptLists{&kept};
  std::vector<std::vector<narrow::CachedPair>*> madeLists{&made};
  reusedThisFrame = 0;
  if (testers) {
    for (NarrowPhase& t : *testers) {
      keptLists.push_back(&t.kept);
      madeLists.push_back(&t.made);
      t.reusedThisFrame = 0;
    }
  }
  pairs.rebuild(keptLists, madeLists);
}

void NarrowPhase::countFrame(const std::vector<NarrowPhase>* testers, size_t& touching,
                             size_t& reusedPairs) const {
  touching = made.size() + kept.size();
  reusedPairs = reusedThisFrame;
  if (!testers) return;
  for (const NarrowPhase& t : *testers) {
    touching += t.made.size() + t.kept.size();
    reusedPairs += t.reusedThisFrame;
  }
}

unsigned NarrowPhase::lastAxesTested() {
  if (edgesUncounted) {
    const size_t made = axes.axes().size();
    while (axes.next()) {
    }
    axesTested += static_cast<unsigned>(axes.axes().size() - made);
    edgesUncounted = false;
  }
  return axesTested;
}

std::optional<unsigned> NarrowPhase::cachedAxis(const std::string& nameA,
                                                const std::string& nameB) const {
  const auto idA = ids.find(nameA), idB = ids.find(nameB);
  if (idA == ids.end() || idB == ids.end()) return std::nullopt;
  const AxisSlot* slot = cache.find(pairKey(nameA < nameB, idA->second, idB->second));
  if (!slot || !slot->known) return std::nullopt;
  return slot->axis;
}
