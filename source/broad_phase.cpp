// Sort and sweep along x with the mask and z filters.
#include "broad_phase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

// Below this many entries the boxes are fitted on the calling thread alone; above, in chunks of
// this many on the job pool.
constexpr size_t kParallelEntries = 4096;
// An entry refitted from or to a box with a corner that is not a number.
constexpr uint8_t kRefitNotFinite = 2;
constexpr size_t kEntryGrain = 256;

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

void turnedAxes(const Quaternion& q, Vector& ax, Vector& ay, Vector& az) {
  const Vector& v = q.v;
  if (!(std::isfinite(q.s) && std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z))) {
    ax = Rotate(q, Vector(1, 0, 0, 0));
    ay = Rotate(q, Vector(0, 1, 0, 0));
    az = Rotate(q, Vector(0, 0, 1, 0));
    return;
  }
  const float c = q.s * q.s - Dot(v, v);
  const float s2 = 2 * q.s;
  const float dx = 2 * v.x, dy = 2 * v.y, dz = 2 * v.z;
  ax = Vector(dx * v.x + c, dx * v.y + s2 * v.z, dx * v.z - s2 * v.y, 0);
  ay = Vector(dy * v.x - s2 * v.z, dy * v.y + c, dy * v.z + s2 * v.x, 0);
  az = Vector(dz * v.x + s2 * v.y, dz * v.y - s2 * v.x, dz * v.z + c, 0);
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
  std::lock_guard<std::mutex> hold(scene.lock);
  // The map's nodes are visited one after another, each found from the one before: the
  // addresses are kept in the map's order while it holds the same objects, so that the
  // objects' poses are read side by side (and, in large scenes, by the pool's threads).
  if (sceneLayout != scene.layout || inScene.size() != scene.objects.size()) {
    inScene.clear();
    for (auto& [name, obj] : scene.objects) inScene.push_back(&obj);
    sceneLayout = scene.layout;
  }
  const size_t n = inScene.size();
  shapeOfScene.resize(n);
  const auto findShapes = [this](size_t begin, size_t end, unsigned) {
    for (size_t i = begin; i < end; ++i) shapeOfScene[i] = findShape(*inScene[i]);
  };
  const bool parallel = n >= kParallelEntries;
  if (parallel)
    JobPool::Shared().ParallelFor(n, kEntryGrain, findShapes);
  else
    findShapes(0, n, 0);
  placeOfScene.resize(n);
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    placeOfScene[i] = static_cast<uint32_t>(count);
    count += shapeOfScene[i] != nullptr;
  }
  entryList.resize(count);
  const auto take = [this](size_t begin, size_t end, unsigned) {
    for (size_t i = begin; i < end; ++i) {
      const CollisionComp* shape = shapeOfScene[i];
      if (!shape) continue;
      GameObject& obj = *inScene[i];
      const Vector w = worldCenter(obj, *shape);
      const float r = shape->radius;
      entryList[placeOfScene[i]] = {w.x - r,
                                    w.x + r,
                                    w.z - r,
                                    w.z + r,
                                    w.y - r,
                                    w.y + r,
                                    shape->groupMask,
                                    shape->collideMask,
                                    &obj,
                                    obj.serial,
                                    shape,
                                    QuatVec(obj.orientation, obj.position)};
    }
  };
  if (parallel)
    JobPool::Shared().ParallelFor(n, kEntryGrain, take);
  else
    take(0, n, 0);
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
  // The steps one after another, each step's chunks on the pool in a large scene.
  const bool many = entryList.size() >= kParallelEntries;
  const auto run = [many](size_t chunks, auto&& chunk) {
    if (many && chunks > 1) {
      JobPool::Shared().ParallelFor(chunks, 1, [&](size_t begin, size_t end, unsigned) {
        for (size_t c = begin; c < end; ++c) chunk(c);
      });
    } else {
      for (size_t c = 0; c < chunks; ++c) chunk(c);
    }
  };
  run(beginFit(cullHeight), [this](size_t c) { fitChunk(c); });
  run(endFit(), [this](size_t c) { searchChunk(c); });
  return endSearch();
}

size_t BroadPhase::beginFit(bool cullHeight) {
  cullingHeight = cullHeight;
  if (!usingGrid) return 0;
  // The boxes are kept in snapshot order, which the scene keeps from frame to frame. Boxes at
  // rest keep their places: a frame in which none left its box finds the grid as it was.
  const size_t n = entryList.size();
  refitted.clear();
  bool same = tracked.size() == n;
  for (size_t i = 0; same && i < n; ++i)
    same = tracked[i].sameShape(entryList[i].object, entryList[i].shape);
  if (!same) trackEntries();
  isRefitted.resize(n);
  // A small scene's boxes are fitted in one chunk.
  return n < kParallelEntries ? (n > 0 ? 1 : 0) : (n + kEntryGrain - 1) / kEntryGrain;
}

void BroadPhase::fitChunk(size_t chunk) {
  const size_t n = entryList.size();
  const size_t grain = n < kParallelEntries ? n : kEntryGrain;
  const size_t end = std::min(n, (chunk + 1) * grain);
  for (size_t i = chunk * grain; i < end; ++i) fitBox(i);
}

size_t BroadPhase::endFit() {
  const size_t n = entryList.size();
  if (usingGrid) {
    for (size_t i = 0; i < n; ++i)
      if (isRefitted[i]) refitted.push_back(static_cast<uint32_t>(i));
    updateGrid();
  }
  // The grid's pairs come in the same order as the sweep's: the pair tests, and the rows made
  // from their contacts, meet them in the same turn.
  sortKeys();
  captured.swap(entryList);
  entryList.resize(n);
  // The sweep reads only bounds and masks: packed apart from the rest, they stay in cache.
  bounds.resize(n);
  rankOf.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const Entry& e = entryList[i] = captured[keys[i].entry];
    bounds[i] = {e.xMin, e.xMax, e.zMin, e.zMax, e.yMin, e.yMax, e.groupMask, e.collideMask};
    rankOf[keys[i].entry] = static_cast<uint32_t>(i);
  }
  if (!cellPairs) return 0;
  // The grid's chunks of buckets, and one for the large boxes.
  const size_t chunks = grid.pairChunks() + 1;
  if (cellPairLists.size() < chunks) cellPairLists.resize(chunks);
  isLargeBox.assign(n, 0);
  for (const uint32_t l : grid.largeBoxes()) isLargeBox[l] = 1;
  return chunks;
}

void BroadPhase::searchChunk(size_t chunk) {
  // Each pair by the places along x of its two entries, the first one's first, as that entry's
  // list gives it.
  std::vector<std::pair<uint32_t, uint32_t>>& pairs = cellPairLists[chunk];
  pairs.clear();
  if (chunk < grid.pairChunks()) {
    grid.pairsOfChunk(chunk, pairs);
    for (auto& [u, v] : pairs) {
      const uint32_t a = rankOf[u], b = rankOf[v];
      u = std::min(a, b);
      v = std::max(a, b);
    }
    return;
  }
  // A large box's overlaps are tested from the entry first along x, as its list would hold them
  // (a box with a corner that is not a number overlaps others only from one side).
  const uint32_t n = static_cast<uint32_t>(entryList.size());
  for (const uint32_t l : grid.largeBoxes())
    for (uint32_t t = 0; t < n; ++t) {
      if (t == l || (isLargeBox[t] && t < l)) continue;
      const uint32_t rl = rankOf[l], rt = rankOf[t];
      if (rl < rt ? boxesOverlap(fat[l], fat[t]) : boxesOverlap(fat[t], fat[l]))
        pairs.emplace_back(std::min(rl, rt), std::max(rl, rt));
    }
}

size_t BroadPhase::endSearch() {
  const size_t n = entryList.size();
  if (cellPairs) findCellPairs();
  // Each entry's scan is independent of the others': chunks of entries scan into lists of
  // their own, joined in entry order.
  sweepChunks = (n + kSweepGrain - 1) / kSweepGrain;
  if (chunkLists.size() < sweepChunks) chunkLists.resize(sweepChunks);
  if (chunkFound.size() < sweepChunks) chunkFound.resize(sweepChunks);
  return sweepChunks;
}

void BroadPhase::findCellPairs() {
  const size_t n = entryList.size();
  const size_t chunks = grid.pairChunks() + 1;
  forwardStart.assign(n + 1, 0);
  size_t total = 0;
  for (size_t c = 0; c < chunks; ++c) {
    for (const auto& [a, b] : cellPairLists[c]) ++forwardStart[a + 1];
    total += cellPairLists[c].size();
  }
  for (size_t i = 0; i < n; ++i) forwardStart[i + 1] += forwardStart[i];
  forward.resize(total);
  scratch.assign(forwardStart.begin(), forwardStart.end() - 1);
  for (size_t c = 0; c < chunks; ++c)
    for (const auto& [a, b] : cellPairLists[c]) forward[scratch[a]++] = b;
}

void BroadPhase::sortKeys() {
  const size_t n = entryList.size();
  keys.resize(n);
  for (size_t i = 0; i < n; ++i) keys[i] = {entryList[i].xMin, static_cast<uint32_t>(i)};
  // Minima all different (and numbers) have one order only, which any sort finds: then three
  // passes of a radix sort on the minima's bits find it. Equal minima come out in an order of
  // std::sort's own, which only std::sort itself gives (from the entries in snapshot order).
  if (!keysTied && n > 1) {
    sorting.resize(n);
    constexpr int kPasses = 3, kBits = 11;
    constexpr uint32_t kMask = (1u << kBits) - 1;
    std::vector<uint32_t>& counts = radixCounts;
    counts.assign(size_t{kPasses} << kBits, 0);
    const auto bitsOf = [](float x) {
      uint32_t u;
      std::memcpy(&u, &x, sizeof u);
      // Negative numbers below positive ones, and in reverse order among themselves.
      return u & 0x80000000u ? ~u : u | 0x80000000u;
    };
    bool numbers = true;
    for (const SortKey& k : keys) {
      numbers = numbers && !std::isnan(k.xMin);
      const uint32_t u = bitsOf(k.xMin);
      for (int p = 0; p < kPasses; ++p)
        ++counts[(size_t(p) << kBits) + ((u >> (p * kBits)) & kMask)];
    }
    if (numbers) {
      for (int p = 0; p < kPasses; ++p) {
        uint32_t* count = counts.data() + (size_t(p) << kBits);
        uint32_t sum = 0;
        for (uint32_t d = 0; d <= kMask; ++d) sum += std::exchange(count[d], sum);
        for (const SortKey& k : keys) sorting[count[(bitsOf(k.xMin) >> (p * kBits)) & kMask]++] = k;
        keys.swap(sorting);
      }
      bool strict = true;
      for (size_t i = 1; i < n && strict; ++i) strict = keys[i - 1].xMin < keys[i].xMin;
      if (strict) return;
      for (size_t i = 0; i < n; ++i) keys[i] = {entryList[i].xMin, static_cast<uint32_t>(i)};
    }
  }
  // std::sort compares and moves the same way whatever it sorts, so small keys with the same
  // comparison come out in the order the entries themselves would, equal minima included,
  // and each entry is then moved once instead of at every step of the sort.
  // A minimum that is not a number (a pose gone bad) goes after all others: compared as a
  // number it would be neither before nor after any, which std::sort may not be given (it can
  // then run past the list's ends). Numbers compare as they always did.
  std::sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
    return a.xMin < b.xMin || (std::isnan(b.xMin) && !std::isnan(a.xMin));
  });
  keysTied = false;
  for (size_t i = 1; i < n && !keysTied; ++i) keysTied = !(keys[i - 1].xMin < keys[i].xMin);
}

void BroadPhase::updateGrid() {
  const size_t n = entryList.size();
  near.resize(n);
  // Past a few moved boxes every query pays for meeting them all: the grid is built again.
  const size_t fewMoved = std::max<size_t>(64, n / 8);
  queryInChunks = false;
  cellPairs = false;
  // Boxes with a corner that is not a number (a pose gone bad) overlap others from one side
  // only: the lists are then made again from the grid, never patched as if overlaps went both
  // ways.
  bool allFinite = true;
  for (const uint32_t m : refitted) allFinite = allFinite && isRefitted[m] != kRefitNotFinite;
  if (!gridCurrent || !nearKept || !allFinite || grid.movedCount() + refitted.size() > fewMoved) {
    grid.build(fat.data(), n);
    gridCurrent = true;
    // Many boxes moved, as they will again in the next frames: the pairs are found cell by
    // cell, each once, and the lists for moving a few are left unmade. Otherwise each entry's
    // list is found by the sweep's chunk that holds it.
    cellPairs = refitted.size() > fewMoved;
    queryInChunks = !cellPairs;
    nearKept = !cellPairs;
    return;
  }
  if (refitted.empty()) return;
  // The entries that did not move lose the moved ones from their lists and gain those that
  // overlap them now; a moved entry's own list is found again.
  const auto drop = [](std::vector<uint32_t>& list, uint32_t j) {
    const auto at = std::find(list.begin(), list.end(), j);
    ENGINE_ASSERT(at != list.end(), "an overlap kept on one side only");
    if (at == list.end()) return;
    *at = list.back();
    list.pop_back();
  };
  for (const uint32_t m : refitted)
    for (const uint32_t j : near[m])
      if (!isRefitted[j]) drop(near[j], m);
  grid.moved(refitted.data(), refitted.size());
  for (const uint32_t m : refitted) {
    near[m].clear();
    grid.appendOverlaps(m, near[m]);
  }
  for (const uint32_t m : refitted)
    for (const uint32_t j : near[m])
      if (!isRefitted[j]) near[j].push_back(m);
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
  keysTied = true;
}

void BroadPhase::fitBox(size_t i) {
  Tracked& t = tracked[i];
  const QuatVec& pose = entryList[i].pose;
  // The box in the shape's frame turned: its centre moves with the pose, and its half sizes
  // along the world axes are those of the turned axes' absolute components.
  const Vector c = Rotate(pose.q, t.center) + pose.t;
  Vector ax, ay, az;
  turnedAxes(pose.q, ax, ay, az);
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
  isRefitted[i] = refit;
  if (!refit) return;
  bool finite = true;
  for (int k = 0; k < 3; ++k) {
    finite = finite && std::isfinite(box.min[k]) && std::isfinite(box.max[k]);
    box.min[k] = tight.min[k] - t.margin;
    box.max[k] = tight.max[k] + t.margin;
    finite = finite && std::isfinite(box.min[k]) && std::isfinite(box.max[k]);
  }
  // Before and after.
  if (!finite) isRefitted[i] = kRefitNotFinite;
  t.fitted = true;
}

void BroadPhase::sweepChunk(size_t chunk) {
  const size_t n = bounds.size();
  const size_t begin = chunk * kSweepGrain, end = std::min(n, begin + kSweepGrain);
  std::vector<Pair>& pairs = chunkLists[chunk];
  pairs.clear();
  std::vector<uint32_t>& found = chunkFound[chunk];
  if (usingGrid) {
    for (size_t i = begin; i < end; ++i) {
      const Bounds& p = bounds[i];
      const size_t first = pairs.size();
      const uint32_t a = static_cast<uint32_t>(i);
      // The pairs the sweep would find, those after the entry along x, if their boxes overlap:
      // by place along x, then along z as the sweep gives them.
      found.clear();
      const uint32_t entry = keys[i].entry;
      if (cellPairs) {
        found.assign(forward.begin() + forwardStart[i], forward.begin() + forwardStart[i + 1]);
      } else {
        if (queryInChunks) {
          near[entry].clear();
          grid.appendOverlaps(entry, near[entry]);
        }
        for (const uint32_t other : near[entry])
          if (rankOf[other] > a) found.push_back(rankOf[other]);
      }
      std::sort(found.begin(), found.end());
      for (const uint32_t j : found) {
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
