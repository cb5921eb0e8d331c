// The grid's cells, hashed into buckets laid out one after another.
#include "box_grid.h"

#include <cmath>
#include <utility>

namespace {
// Cell coordinates take 21 bits each, biased to be unsigned; boxes beyond are large.
constexpr int32_t kBias = 1 << 20;
constexpr float kReach = static_cast<float>(kBias - 2);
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

void BoxGrid::build(const AxisBox* boxes, size_t count) {
  boxList = boxes;
  boxCount = count;
  scratch.clear();
  for (size_t i = 0; i < count; ++i) {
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
  const float inverse = 1.0f / cell;

  cellsOf.resize(count);
  isLarge.assign(count, 0);
  large.clear();
  size_t itemCount = 0;
  for (size_t i = 0; i < count; ++i) {
    Cells& c = cellsOf[i];
    bool big = false;
    size_t covered = 1;
    for (int k = 0; k < 3; ++k) {
      const float lo = boxes[i].min[k] * inverse, hi = boxes[i].max[k] * inverse;
      // Written so that a coordinate that is not a number fails it too.
      if (!(lo >= -kReach && hi <= kReach && lo <= hi)) {
        big = true;
        break;
      }
      c.lo[k] = static_cast<int32_t>(std::floor(lo));
      c.hi[k] = static_cast<int32_t>(std::floor(hi));
      if (c.hi[k] - c.lo[k] >= kMaxSpan) big = true;
      covered *= static_cast<size_t>(c.hi[k] - c.lo[k] + 1);
    }
    if (big) {
      isLarge[i] = 1;
      large.push_back(static_cast<uint32_t>(i));
    } else {
      itemCount += covered;
    }
  }

  size_t buckets = 16;
  while (buckets < 2 * itemCount) buckets *= 2;
  bucketMask = buckets - 1;
  bucketStart.assign(buckets + 1, 0);
  const auto eachCell = [&](size_t i, auto&& visit) {
    const Cells& c = cellsOf[i];
    for (int32_t x = c.lo[0]; x <= c.hi[0]; ++x)
      for (int32_t y = c.lo[1]; y <= c.hi[1]; ++y)
        for (int32_t z = c.lo[2]; z <= c.hi[2]; ++z) visit(keyOf(x, y, z));
  };
  for (size_t i = 0; i < count; ++i)
    if (!isLarge[i]) eachCell(i, [&](uint64_t key) { ++bucketStart[bucketOf(key)]; });
  uint32_t sum = 0;
  for (size_t b = 0; b <= buckets; ++b) sum += std::exchange(bucketStart[b], sum);
  items.resize(itemCount);
  // Filled in box order; each bucket's start moves on to the next one's as it fills, and is put
  // back after.
  for (size_t i = 0; i < count; ++i)
    if (!isLarge[i])
      eachCell(i, [&](uint64_t key) {
        items[bucketStart[bucketOf(key)]++] = {key, static_cast<uint32_t>(i)};
      });
  for (size_t b = buckets - 1; b > 0; --b) bucketStart[b] = bucketStart[b - 1];
  bucketStart[0] = 0;
}

void BoxGrid::overlapsOf(uint32_t i, std::vector<uint32_t>& out) const {
  const AxisBox& a = boxList[i];
  if (isLarge[i]) {
    for (size_t j = 0; j < boxCount; ++j)
      if (j != i && boxesOverlap(a, boxList[j])) out.push_back(static_cast<uint32_t>(j));
    return;
  }
  const size_t first = out.size();
  const Cells& c = cellsOf[i];
  for (int32_t x = c.lo[0]; x <= c.hi[0]; ++x)
    for (int32_t y = c.lo[1]; y <= c.hi[1]; ++y)
      for (int32_t z = c.lo[2]; z <= c.hi[2]; ++z) {
        const uint64_t key = keyOf(x, y, z);
        const size_t bucket = bucketOf(key);
        for (uint32_t k = bucketStart[bucket]; k < bucketStart[bucket + 1]; ++k) {
          const Item& item = items[k];
          if (item.cell != key || item.box == i) continue;
          // Only from the first cell the two share.
          const Cells& d = cellsOf[item.box];
          if (std::max(c.lo[0], d.lo[0]) != x || std::max(c.lo[1], d.lo[1]) != y ||
              std::max(c.lo[2], d.lo[2]) != z)
            continue;
          if (boxesOverlap(a, boxList[item.box])) out.push_back(item.box);
        }
      }
  for (const uint32_t j : large)
    if (boxesOverlap(a, boxList[j])) out.push_back(j);
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}
