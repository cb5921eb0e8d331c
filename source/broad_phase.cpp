// Sort and sweep along x with the mask and z filters.
#include "broad_phase.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "collision_shapes.h"
#include "engine_assert.h"
#include "job_pool.h"
#include "object_manager.h"

namespace {

const CollisionComp* shapeOf(const GameObject& obj) {
  return obj.FindComponent<const CollisionComp>("CollisionComp");
}

Vector worldCenter(const GameObject& obj, const CollisionComp& shape) {
  return Rotate(obj.orientation, shape.center) + obj.position;
}

ObjectSpan spanOf(const GameObject& obj, const CollisionComp& shape, const Vector& axis) {
  const float p = Dot(worldCenter(obj, shape), axis);
  return ObjectSpan(p - shape.radius, p + shape.radius, obj.name, shape.groupMask,
                    shape.collideMask);
}

bool spansOverlap(float aMin, float aMax, float bMin, float bMax) {
  return std::max(aMin, bMin) < std::min(aMax, bMax);
}

bool masksMatch(uint32_t groupP, uint32_t collideP, uint32_t groupQ, uint32_t collideQ) {
  return ((groupP & collideQ) | (collideP & groupQ)) != 0;
}

// Whether a chunk's pairs are those of its entries [begin, end) with later entries, by entry
// and then by the partner's zMin, each pair once.
template <typename Bounds>
bool chunkPairsInOrder(const std::vector<BroadPhase::Pair>& pairs, size_t begin, size_t end,
                       const std::vector<Bounds>& bounds) {
  for (size_t k = 0; k < pairs.size(); ++k) {
    const BroadPhase::Pair& p = pairs[k];
    if (p.a < begin || p.a >= end || p.b <= p.a || p.b >= bounds.size()) return false;
    if (k == 0) continue;
    const BroadPhase::Pair& q = pairs[k - 1];
    if (q.a > p.a || (q.a == p.a && (q.b == p.b || bounds[q.b].zMin > bounds[p.b].zMin)))
      return false;
  }
  return true;
}

// A grid box is its shape's box grown on every side by this share of the shape's smallest half
// size (a unit cube: 0.05), and made again when the shape leaves it or lies more than this many
// margins inside one of its sides.
constexpr float kFatShare = 0.1f;
constexpr float kLooseMargins = 3.0f;

}  // namespace

// An object holds a few components, and comparing their names is cheaper than hashing one.
const CollisionComp* findShape(const GameObject& obj) {
  static const std::string kName = "CollisionComp";
  for (const auto& [name, component] : obj.componentList) {
    if (name != kName) continue;
    return ComponentAs<const CollisionComp>(static_cast<const Component*>(component.get()));
  }
  return nullptr;
}

std::vector<ObjectSpan> buildSpans(ObjectManager& scene, const Vector& axis) {
  std::vector<ObjectSpan> spans;
  {
    std::lock_guard<std::mutex> hold(scene.lock);
    for (const auto& [name, obj] : scene.objects) {
      if (const CollisionComp* shape = shapeOf(obj)) spans.push_back(spanOf(obj, *shape, axis));
    }
  }
  std::sort(spans.begin(), spans.end());
  return spans;
}

std::vector<ObjectSpan> buildSpans(ObjectManager& scene, const std::vector<std::string>& names,
                                   const Vector& axis) {
  std::vector<ObjectSpan> spans;
  {
    std::lock_guard<std::mutex> hold(scene.lock);
    for (const std::string& name : names) {
      const GameObject& obj = scene.GetObject(name);
      if (const CollisionComp* shape = shapeOf(obj)) spans.push_back(spanOf(obj, *shape, axis));
    }
  }
  std::sort(spans.begin(), spans.end());
  return spans;
}

std::vector<PairRecord> findPairs(ObjectManager& scene) {
  const std::vector<ObjectSpan> spans = buildSpans(scene, Vector(1, 0, 0, 0));
  ENGINE_ASSERT(std::is_sorted(spans.begin(), spans.end()), "the spans out of order along x");
  std::vector<PairRecord> records;
  records.reserve(spans.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    const ObjectSpan& p = spans[i];
    PairRecord record{p.objectName, {}};
    for (size_t j = i + 1; j < spans.size(); ++j) {
      const ObjectSpan& q = spans[j];
      // Sorted by minimum, no later span can start before p ends. A span of no width (a
      // shape whose sphere was never made) overlaps nothing, and is passed over rather than
      // taken for that end, which would hide every pair behind it.
      if (q.min >= p.max) break;
      if (overlaps(p, q) && masksMatch(p.groupMask, p.collideMask, q.groupMask, q.collideMask)) {
        record.others.push_back(q.objectName);
      }
    }
    records.push_back(std::move(record));
  }

  const Vector zAxis(0, 0, 1, 0);
  for (PairRecord& record : records) {
    const std::vector<ObjectSpan> zs = buildSpans(scene, record.others, zAxis);
    const std::vector<ObjectSpan> own = buildSpans(scene, {record.name}, zAxis);
    ENGINE_ASSERT(!own.empty(), "a pair record's own object without a shape");
    record.others.clear();
    for (const ObjectSpan& s : zs) {
      if (overlaps(s, own.front())) record.others.push_back(s.objectName);
    }
  }
  return records;
}

void BroadPhase::capture(ObjectManager& scene) {
  entryList.clear();
  {
    std::lock_guard<std::mutex> hold(scene.lock);
    for (auto& [name, obj] : scene.objects) {
      const CollisionComp* shape = findShape(obj);
      if (!shape) continue;
      const Vector w = worldCenter(obj, *shape);
      const float r = shape->radius;
      entryList.push_back({w.x - r, w.x + r, w.z - r, w.z + r, w.y - r, w.y + r, shape->groupMask,
                           shape->collideMask, &obj, obj.serial, shape,
                           QuatVec(obj.orientation, obj.position)});
    }
  }
}

void BroadPhase::sweep(bool cullHeight) {
  JobPool::Shared().ParallelFor(beginSweep(cullHeight), 1,
                                [this](size_t begin, size_t end, unsigned) {
                                  for (size_t chunk = begin; chunk < end; ++chunk)
                                    sweepChunk(chunk);
                                });
  endSweep();
}

size_t BroadPhase::beginSweep(bool cullHeight) {
  const size_t n = entryList.size();
  if (usingGrid) {
    // The boxes are kept in snapshot order, which the scene keeps from frame to frame. Boxes at
    // rest keep their places: a frame in which none left its box finds the grid as it was.
    fitBoxes();
    if (!refitted.empty() || !gridCurrent) grid.build(fat.data(), n);
  }
  // std::sort compares and moves the same way whatever it sorts, so small keys with the same
  // comparison come out in the order the entries themselves would, equal minima included,
  // and each entry is then moved once instead of at every step of the sort. The grid's pairs
  // come in the same order as the sweep's: the pair tests, and the rows made from their
  // contacts, meet them in the same turn.
  keys.resize(n);
  for (size_t i = 0; i < n; ++i) keys[i] = {entryList[i].xMin, static_cast<uint32_t>(i)};
  std::sort(keys.begin(), keys.end(),
            [](const SortKey& a, const SortKey& b) { return a.xMin < b.xMin; });
  captured.swap(entryList);
  entryList.resize(n);
  // The sweep reads only bounds and masks: packed apart from the rest, they stay in cache.
  bounds.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const Entry& e = entryList[i] = captured[keys[i].entry];
    bounds[i] = {e.xMin, e.xMax, e.zMin, e.zMax, e.yMin, e.yMax, e.groupMask, e.collideMask};
  }
  // Each entry's scan is independent of the others': chunks of entries scan into lists of
  // their own, joined in entry order.
  cullingHeight = cullHeight;
  sweepChunks = (n + kSweepGrain - 1) / kSweepGrain;
  if (chunkLists.size() < sweepChunks) chunkLists.resize(sweepChunks);
  if (chunkFound.size() < sweepChunks) chunkFound.resize(sweepChunks);
  if (usingGrid) findStaleChunks();
  return sweepChunks;
}

void BroadPhase::findStaleChunks() {
  // An entry's overlaps change only with its own box or with the box of one that overlapped it
  // before or overlaps it now: the chunks of those are searched again, the others keep theirs,
  // as long as the entries keep their order along x.
  const size_t n = entryList.size();
  rankOf.resize(n);
  bool sameOrder = lastOrder.size() == n;
  for (size_t i = 0; i < n; ++i) {
    rankOf[keys[i].entry] = static_cast<uint32_t>(i);
    sameOrder = sameOrder && lastOrder[i] == keys[i].entry;
  }
  if (!sameOrder) {
    lastOrder.resize(n);
    for (size_t i = 0; i < n; ++i) lastOrder[i] = keys[i].entry;
  }
  const bool all =
      !gridCurrent || !sameOrder || chunkOverlaps.size() < sweepChunks || refitted.size() > n / 8;
  if (chunkOverlaps.size() < sweepChunks) {
    chunkOverlaps.resize(sweepChunks);
    chunkOverlapEnds.resize(sweepChunks);
  }
  chunkStale.assign(sweepChunks, all ? 1 : 0);
  gridCurrent = true;
  if (all) return;
  for (const uint32_t moved : refitted) {
    const uint32_t j = rankOf[moved];
    const size_t chunk = j / kSweepGrain, at = j - chunk * kSweepGrain;
    chunkStale[chunk] = 1;
    const std::vector<uint32_t>& ends = chunkOverlapEnds[chunk];
    const uint32_t* list = chunkOverlaps[chunk].data();
    for (uint32_t k = at == 0 ? 0 : ends[at - 1]; k < ends[at]; ++k)
      chunkStale[list[k] / kSweepGrain] = 1;
    scratch.clear();
    grid.overlapsOf(moved, scratch);
    for (const uint32_t i : scratch) chunkStale[rankOf[i] / kSweepGrain] = 1;
  }
}

bool BroadPhase::Tracked::sameShape(const GameObject* o, const CollisionComp* s) const {
  return object == o && shape == s && hull == s->hullPoints.data() &&
         hullSize == s->hullPoints.size() && sphereRadius == s->sphereRadius &&
         radius == s->radius && shapeCenter == s->center;
}

void BroadPhase::trackEntries() {
  // The scene gained objects (or this is the first search): the boxes of those met before are
  // kept, wherever their entries went.
  std::unordered_map<const GameObject*, size_t> before;
  for (size_t i = 0; i < tracked.size(); ++i) before.emplace(tracked[i].object, i);
  std::vector<Tracked> now(entryList.size());
  std::vector<AxisBox> boxes(entryList.size());
  for (size_t i = 0; i < entryList.size(); ++i) {
    const Entry& e = entryList[i];
    const auto it = before.find(e.object);
    if (it != before.end() && tracked[it->second].sameShape(e.object, e.shape)) {
      now[i] = tracked[it->second];
      boxes[i] = fat[it->second];
      continue;
    }
    const CollisionComp& shape = *e.shape;
    // The hull, and the sphere a pair test may take instead of it; without either, the
    // bounding sphere.
    Span along[3];
    bool any = false;
    const auto take = [&](const Vector& p) {
      const float c[3] = {p.x, p.y, p.z};
      for (int k = 0; k < 3; ++k) {
        if (!any) along[k] = Span(c[k], c[k]);
        along[k].extend(c[k]);
      }
      any = true;
    };
    for (const Vector& p : shape.hullPoints) take(p);
    const float r = shape.sphereRadius > 0 ? shape.sphereRadius : any ? 0.0f : shape.radius;
    if (r > 0 || !any) {
      take(shape.center - Vector(r, r, r, 0));
      take(shape.center + Vector(r, r, r, 0));
    }
    Tracked& t = now[i];
    t.object = e.object;
    t.shape = e.shape;
    t.hull = shape.hullPoints.data();
    t.hullSize = shape.hullPoints.size();
    t.sphereRadius = shape.sphereRadius;
    t.radius = shape.radius;
    t.shapeCenter = shape.center;
    t.center = Vector(0.5f * (along[0].min + along[0].max), 0.5f * (along[1].min + along[1].max),
                      0.5f * (along[2].min + along[2].max), 0);
    t.half = Vector(0.5f * (along[0].max - along[0].min), 0.5f * (along[1].max - along[1].min),
                    0.5f * (along[2].max - along[2].min), 0);
    // A share of the thinnest side's size: a long beam's box stays thin across it.
    float thinnest = std::max({t.half.x, t.half.y, t.half.z});
    for (const float h : {t.half.x, t.half.y, t.half.z})
      if (h > 0) thinnest = std::min(thinnest, h);
    t.margin = kFatShare * thinnest;
    t.fitted = false;
  }
  tracked.swap(now);
  fat.swap(boxes);
  gridCurrent = false;
}

void BroadPhase::fitBoxes() {
  const size_t n = entryList.size();
  refitted.clear();
  bool same = tracked.size() == n;
  for (size_t i = 0; same && i < n; ++i)
    same = tracked[i].sameShape(entryList[i].object, entryList[i].shape);
  if (!same) trackEntries();
  for (size_t i = 0; i < n; ++i) {
    Tracked& t = tracked[i];
    const QuatVec& pose = entryList[i].pose;
    // The box in the shape's frame turned: its centre moves with the pose, and its half sizes
    // along the world axes are those of the turned axes' absolute components.
    const Vector c = Rotate(pose.q, t.center) + pose.t;
    const Vector ax = Rotate(pose.q, Vector(1, 0, 0, 0)), ay = Rotate(pose.q, Vector(0, 1, 0, 0)),
                 az = Rotate(pose.q, Vector(0, 0, 1, 0));
    const float center[3] = {c.x, c.y, c.z};
    const float half[3] = {
        std::fabs(ax.x) * t.half.x + std::fabs(ay.x) * t.half.y + std::fabs(az.x) * t.half.z,
        std::fabs(ax.y) * t.half.x + std::fabs(ay.y) * t.half.y + std::fabs(az.y) * t.half.z,
        std::fabs(ax.z) * t.half.x + std::fabs(ay.z) * t.half.y + std::fabs(az.z) * t.half.z};
    AxisBox& box = fat[i];
    bool refit = !t.fitted;
    AxisBox tight;
    for (int k = 0; k < 3; ++k) {
      // A little over the rounding of the points turned one by one.
      const float h = half[k] + 1e-6f * (std::fabs(center[k]) + half[k]);
      tight.min[k] = center[k] - h;
      tight.max[k] = center[k] + h;
      // Out of its box, or its box grown far beyond it (it turned and turned back).
      refit = refit || !(tight.min[k] >= box.min[k] && tight.max[k] <= box.max[k]) ||
              tight.min[k] - box.min[k] > kLooseMargins * t.margin ||
              box.max[k] - tight.max[k] > kLooseMargins * t.margin;
    }
    if (!refit) continue;
    for (int k = 0; k < 3; ++k) {
      box.min[k] = tight.min[k] - t.margin;
      box.max[k] = tight.max[k] + t.margin;
    }
    t.fitted = true;
    refitted.push_back(static_cast<uint32_t>(i));
  }
}

void BroadPhase::sweepChunk(size_t chunk) {
  const size_t n = bounds.size();
  const size_t begin = chunk * kSweepGrain, end = std::min(n, begin + kSweepGrain);
  std::vector<Pair>& pairs = chunkLists[chunk];
  pairs.clear();
  std::vector<uint32_t>& found = chunkFound[chunk];
  if (usingGrid) {
    std::vector<uint32_t>& overlaps = chunkOverlaps[chunk];
    std::vector<uint32_t>& ends = chunkOverlapEnds[chunk];
    if (chunkStale[chunk]) {
      // The grid holds the boxes in snapshot order: the overlaps are kept as places along x.
      overlaps.clear();
      ends.clear();
      for (size_t i = begin; i < end; ++i) {
        const size_t from = overlaps.size();
        grid.overlapsOf(keys[i].entry, overlaps);
        for (size_t k = from; k < overlaps.size(); ++k) overlaps[k] = rankOf[overlaps[k]];
        std::sort(overlaps.begin() + static_cast<std::ptrdiff_t>(from), overlaps.end());
        ends.push_back(static_cast<uint32_t>(overlaps.size()));
      }
    }
    for (size_t i = begin; i < end; ++i) {
      const Bounds& p = bounds[i];
      const size_t first = pairs.size();
      const uint32_t a = static_cast<uint32_t>(i);
      const uint32_t* from = overlaps.data() + (i == begin ? 0 : ends[i - begin - 1]);
      const uint32_t* to = overlaps.data() + ends[i - begin];
      // The pairs the sweep would find, those after the entry along x, if their boxes overlap.
      for (const uint32_t* at = std::upper_bound(from, to, a); at != to; ++at) {
        const uint32_t j = *at;
        const Bounds& q = bounds[j];
        if (spansOverlap(p.xMin, p.xMax, q.xMin, q.xMax) &&
            masksMatch(p.groupMask, p.collideMask, q.groupMask, q.collideMask) &&
            spansOverlap(q.zMin, q.zMax, p.zMin, p.zMax) &&
            (!cullingHeight || spansOverlap(q.yMin, q.yMax, p.yMin, p.yMax)))
          pairs.push_back({a, j});
      }
      std::sort(
          pairs.begin() + static_cast<std::ptrdiff_t>(first), pairs.end(),
          [this](const Pair& x, const Pair& y) { return bounds[x.b].zMin < bounds[y.b].zMin; });
    }
    ENGINE_ASSERT(chunkPairsInOrder(pairs, begin, end, bounds),
                  "a grid pair out of order or range");
    return;
  }
  found.resize(n);
  for (size_t i = begin; i < end; ++i) {
    const Bounds& p = bounds[i];
    const size_t first = pairs.size();
    const uint32_t a = static_cast<uint32_t>(i);
    // Most entries passed are apart along z: every test is made and each entry written, the
    // count moving on only for a pair, so that no branch guesses which.
    uint32_t* hits = found.data();
    size_t count = 0;
    for (size_t j = i + 1; j < n; ++j) {
      const Bounds& q = bounds[j];
      if (q.xMin >= p.xMax) break;
      const bool pair = spansOverlap(p.xMin, p.xMax, q.xMin, q.xMax) &
                        masksMatch(p.groupMask, p.collideMask, q.groupMask, q.collideMask) &
                        spansOverlap(q.zMin, q.zMax, p.zMin, p.zMax) &
                        (!cullingHeight | spansOverlap(q.yMin, q.yMax, p.yMin, p.yMax));
      hits[count] = static_cast<uint32_t>(j);
      count += pair;
    }
    for (size_t k = 0; k < count; ++k) pairs.push_back({a, hits[k]});
    std::sort(pairs.begin() + static_cast<std::ptrdiff_t>(first), pairs.end(),
              [this](const Pair& x, const Pair& y) { return bounds[x.b].zMin < bounds[y.b].zMin; });
  }
  ENGINE_ASSERT(chunkPairsInOrder(pairs, begin, end, bounds), "a pair out of order or range");
}

void BroadPhase::endSweep() {
  const size_t n = entryList.size();
  recordBegin.resize(n + 1);
  partnerList.clear();
  size_t next = 0;  // the first entry whose partners have not begun
  for (size_t c = 0; c < sweepChunks; ++c) {
    for (const Pair& pair : chunkLists[c]) {
      while (next <= pair.a) recordBegin[next++] = static_cast<uint32_t>(partnerList.size());
      partnerList.push_back(pair.b);
    }
  }
  while (next <= n) recordBegin[next++] = static_cast<uint32_t>(partnerList.size());
}
