// The grid's cells, hashed into buckets laid out one after another.
#include "box_grid.h"

#include <cmath>
#include <utility>

#include "engine_assert.h"

namespace {
// Cell coordinates take 21 bits each, biased to be unsigned; boxes beyond are large.
constexpr int32_t kBias = 1 << 20;
constexpr float kReach = static_cast<float>(kBias - 2);
// Buckets searched for pairs by one chunk.
constexpr size_t kBucketGrain = 2048;
// Boxes whose sizes give the cells theirs.
constexpr size_t kSizeSamples = 1024;
}  // namespace

uint64_t BoxGrid::keyOf(int32_t x, int32_t y, int32_t z) {
  return (uint64_t(uint32_t(x + kBias)) << 42) | (uint64_t(uint32_t(y + kBias)) << 21) |
         uint64_t(uint32_t(z + kBias));
}

size_t BoxGrid::bucketOf(uint64_t key) const {
  key ^= key >> 31;
  key *= 0x9E3779B97F4A7C15ull;
  key ^= key >> 29;
  return static_cast<size_t>(key) & bucketMask;
}

bool BoxGrid::cellsFor(const AxisBox& box, Cells& c) const {
  const float inverse = 1.0f / cell;
  for (int k = 0; k < 3; ++k) {
    const float lo = box.min[k] * inverse, hi = box.max[k] * inverse;
    // Written so that a coordinate that is not a number fails it too.
    if (!(lo >= -kReach && hi <= kReach && lo <= hi)) return false;
    c.lo[k] = static_cast<int32_t>(std::floor(lo));
    c.hi[k] = static_cast<int32_t>(std::floor(hi));
    if (c.hi[k] - c.lo[k] >= kMaxSpan) return false;
  }
  return true;
}

void BoxGrid::fillCells(size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) {
    Cells& c = placed[i].cells;
    placed[i].corners = boxList[i];
    isLarge[i] = !cellsFor(boxList[i], c);
    itemStart[i] = isLarge[i]
                       ? 0
                       : static_cast<uint32_t>((c.hi[0] - c.lo[0] + 1) * (c.hi[1] - c.lo[1] + 1) *
                                               (c.hi[2] - c.lo[2] + 1));
  }
}

void BoxGrid::build(const AxisBox* boxes, size_t count) {
  boxList = boxes;
  boxCount = count;
  scratch.clear();
  // The cells' size changes only how fast the queries run, never what they find: in a large
  // scene the median of every few boxes serves.
  const size_t every = std::max<size_t>(1, count / kSizeSamples);
  for (size_t i = 0; i < count; i += every) {
    const AxisBox& b = boxes[i];
    const float side = std::max({b.max[0] - b.min[0], b.max[1] - b.min[1], b.max[2] - b.min[2]});
    if (std::isfinite(side) && side > 0) scratch.push_back(side);
  }
  float median = 0;
  if (!scratch.empty()) {
    const auto mid = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
    std::nth_element(scratch.begin(), mid, scratch.end());
    median = *mid;
  }
  // Boxes of no size fit any cell.
  cell = median > 0 && std::isfinite(1.5f * median) ? 1.5f * median : 1.0f;

  placed.resize(count);
  isLarge.resize(count);
  isLoose.assign(count, 0);
  loose.clear();
  itemStart.resize(count + 1);
  fillCells(0, count);
  large.clear();
  uint32_t itemCount = 0;
  for (size_t i = 0; i < count; ++i) {
    if (isLarge[i]) large.push_back(static_cast<uint32_t>(i));
    itemCount += std::exchange(itemStart[i], itemCount);
  }
  itemStart[count] = itemCount;

  size_t buckets = 16;
  while (buckets < 2 * size_t{itemCount}) buckets *= 2;
  bucketMask = buckets - 1;
  // Each box's cells and their buckets, worked out once, then the items laid out by bucket.
  itemBucket.resize(itemCount);
  itemKey.resize(itemCount);
  for (size_t i = 0; i < count; ++i) {
    if (isLarge[i]) continue;
    const Cells& c = placed[i].cells;
    uint32_t at = itemStart[i];
    for (int32_t x = c.lo[0]; x <= c.hi[0]; ++x)
      for (int32_t y = c.lo[1]; y <= c.hi[1]; ++y)
        for (int32_t z = c.lo[2]; z <= c.hi[2]; ++z, ++at) {
          itemKey[at] = keyOf(x, y, z);
          itemBucket[at] = static_cast<uint32_t>(bucketOf(itemKey[at]));
        }
  }
  bucketStart.assign(buckets + 1, 0);
  for (const uint32_t b : itemBucket) ++bucketStart[b];
  uint32_t sum = 0;
  for (size_t b = 0; b <= buckets; ++b) sum += std::exchange(bucketStart[b], sum);
  items.resize(itemCount);
  itemCell.resize(itemCount);
  // Filled in box order; each bucket's start moves on to the next one's as it fills, and is put
  // back after.
  for (size_t i = 0; i < count; ++i)
    for (uint32_t k = itemStart[i]; k < itemStart[i + 1]; ++k) {
      const uint32_t at = bucketStart[itemBucket[k]]++;
      items[at] = static_cast<uint32_t>(i);
      itemCell[at] = itemKey[k];
    }
  for (size_t b = buckets - 1; b > 0; --b) bucketStart[b] = bucketStart[b - 1];
  bucketStart[0] = 0;
}

void BoxGrid::moved(const uint32_t* boxes, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    const uint32_t i = boxes[k];
    if (isLoose[i]) continue;
    isLoose[i] = 1;
    loose.push_back(i);
  }
}

void BoxGrid::overlapsOf(uint32_t i, std::vector<uint32_t>& out) const {
  const size_t first = out.size();
  appendOverlaps(i, out);
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

void BoxGrid::appendOverlaps(uint32_t i, std::vector<uint32_t>& out) const {
  const AxisBox& a = boxList[i];
  // A box that moved is looked for in the cells it covers now; the cells still hold it where it
  // was, and every moved box is met from the list of them instead.
  Cells c;
  const bool big = isLoose[i] ? !cellsFor(a, c) : isLarge[i];
  if (!isLoose[i] && !big) c = placed[i].cells;
  if (big) {
    for (size_t j = 0; j < boxCount; ++j)
      if (j != i && boxesOverlap(a, boxList[j])) out.push_back(static_cast<uint32_t>(j));
    return;
  }
  for (int32_t x = c.lo[0]; x <= c.hi[0]; ++x)
    for (int32_t y = c.lo[1]; y <= c.hi[1]; ++y)
      for (int32_t z = c.lo[2]; z <= c.hi[2]; ++z) {
        const uint64_t key = keyOf(x, y, z);
        const size_t bucket = bucketOf(key);
        const uint32_t from = bucketStart[bucket], to = bucketStart[bucket + 1];
        // Most items fail one test or another, none more often: every test is made and every
        // item written, the end moving on only for an overlap, so that no branch guesses.
        size_t at = out.size();
        out.resize(at + (to - from));
        for (uint32_t k = from; k < to; ++k) {
          const uint32_t j = items[k];
          const Cells& d = placed[j].cells;
          // This cell's (the bucket holds others' too), and only from the first cell the two
          // share.
          const bool first = (std::max(c.lo[0], d.lo[0]) == x) & (std::max(c.lo[1], d.lo[1]) == y) &
                             (std::max(c.lo[2], d.lo[2]) == z);
          out[at] = j;
          at += (itemCell[k] == key) & first & (j != i) & !isLoose[j] &
                boxesOverlap(a, placed[j].corners);
        }
        out.resize(at);
      }
  for (const uint32_t j : large)
    if (!isLoose[j] && boxesOverlap(a, boxList[j])) out.push_back(j);
  for (const uint32_t j : loose)
    if (j != i && boxesOverlap(a, boxList[j])) out.push_back(j);
}

size_t BoxGrid::pairChunks() const {
  return (bucketStart.size() - 1 + kBucketGrain - 1) / kBucketGrain;
}

void BoxGrid::pairsOfChunk(size_t chunk, std::vector<std::pair<uint32_t, uint32_t>>& out) const {
  ENGINE_ASSERT(loose.empty(), "pairs searched cell by cell with boxes moved since the build");
  const size_t buckets = bucketStart.size() - 1;
  const size_t end = std::min(buckets, (chunk + 1) * kBucketGrain);
  for (size_t bucket = chunk * kBucketGrain; bucket < end; ++bucket) {
    const uint32_t from = bucketStart[bucket], to = bucketStart[bucket + 1];
    for (uint32_t u = from; u + 1 < to; ++u) {
      const uint64_t key = itemCell[u];
      const int32_t x = static_cast<int32_t>(key >> 42) - kBias,
                    y = static_cast<int32_t>((key >> 21) & 0x1FFFFF) - kBias,
                    z = static_cast<int32_t>(key & 0x1FFFFF) - kBias;
      const uint32_t i = items[u];
      const Placed& p = placed[i];
      // Each pair in the first cell the two share, where both are met once.
      size_t at = out.size();
      out.resize(at + (to - u - 1));
      for (uint32_t v = u + 1; v < to; ++v) {
        const uint32_t j = items[v];
        const Placed& q = placed[j];
        const bool first = (std::max(p.cells.lo[0], q.cells.lo[0]) == x) &
                           (std::max(p.cells.lo[1], q.cells.lo[1]) == y) &
                           (std::max(p.cells.lo[2], q.cells.lo[2]) == z);
        out[at] = {i, j};
        at += (itemCell[v] == key) & first & boxesOverlap(p.corners, q.corners);
      }
      out.resize(at);
    }
  }
}
