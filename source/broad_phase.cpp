// Sort and sweep along x with the mask and z filters.
#include "broad_phase.h"

#include <algorithm>
#include <mutex>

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
  ENGINE_ASSERT(std::is_sorted(spans.begin(), spans.end()));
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
    ENGINE_ASSERT(!own.empty());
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
                           shape->collideMask, &obj, shape,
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
  // std::sort compares and moves the same way whatever it sorts, so small keys with the same
  // comparison come out in the order the entries themselves would, equal minima included,
  // and each entry is then moved once instead of at every step of the sort.
  const size_t n = entryList.size();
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
  return sweepChunks;
}

void BroadPhase::sweepChunk(size_t chunk) {
  const size_t n = bounds.size();
  const size_t begin = chunk * kSweepGrain, end = std::min(n, begin + kSweepGrain);
  std::vector<Pair>& pairs = chunkLists[chunk];
  pairs.clear();
  std::vector<uint32_t>& found = chunkFound[chunk];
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
