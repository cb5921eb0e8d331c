// Boxes in a uniform grid of cells, keyed by a hash of the cell: which boxes overlap which. A
// box is entered in every cell it covers; a pair is reported only from the first cell the two
// share, so each pair once. Boxes too large for the cells (a floor), and boxes with a corner that
// is not finite or lies beyond the cells' range, are kept in a list of their own and met by
// every other box. The grid is kept from build to build: boxes that moved since the last build
// are met where they are now from a short list of their own, until there are enough of them to
// build again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

struct AxisBox {
  float min[3];
  float max[3];
};

// Boxes that only touch do not overlap; along each axis as the sweep's intervals do.
inline bool boxesOverlap(const AxisBox& a, const AxisBox& b) {
  bool apart = false;
  for (int k = 0; k < 3; ++k)
    apart |= !(std::max(a.min[k], b.min[k]) < std::min(a.max[k], b.max[k]));
  return !apart;
}

class BoxGrid {
 public:
  // A box that spans more cells than this along any axis is large.
  static constexpr int kMaxSpan = 4;

  // Cells sized to the boxes (one and a half times the median box's longest side, of at most
  // about a thousand boxes spread over the list), then every
  // box entered. Reads the boxes again in each query: they must stay in place, or be passed to
  // moved when they change, until the next build.
  void build(const AxisBox* boxes, size_t count);
  // The boxes listed have new corners in the array given to build: from now on each is met
  // where it is now. A box may be listed again in a later call.
  void moved(const uint32_t* boxes, size_t count);
  // Boxes moved since the build: each query meets every one of them, so past a few it is
  // cheaper to build again.
  size_t movedCount() const { return loose.size(); }

  // Appends every other box j whose box overlaps box i's, each once, ascending. Changes nothing, so
  // any number of threads may query at once (each with its own out).
  void overlapsOf(uint32_t i, std::vector<uint32_t>& out) const;
  // The same in no particular order.
  void appendOverlaps(uint32_t i, std::vector<uint32_t>& out) const;

  // Every overlapping pair of boxes in the cells (not large) once, found cell by cell, in
  // chunks of buckets that any threads may search at once: chunk c appends its pairs (i, j),
  // each i != j, to out. Only with no box moved since the build. Which chunk finds a pair
  // depends on the cells alone, never on the threads.
  size_t pairChunks() const;
  void pairsOfChunk(size_t chunk, std::vector<std::pair<uint32_t, uint32_t>>& out) const;

  float cellSize() const { return cell; }
  size_t largeCount() const { return large.size(); }
  // The large boxes of the build, ascending: met by every other box, never in the cells.
  const std::vector<uint32_t>& largeBoxes() const { return large; }

 private:
  struct Cells {
    int32_t lo[3], hi[3];
  };
  // A box as the queries read it: the cells it covers and its corners, as built.
  struct Placed {
    Cells cells;
    AxisBox corners;
  };
  static uint64_t keyOf(int32_t x, int32_t y, int32_t z);
  size_t bucketOf(uint64_t key) const;
  // The cells a box covers; false for a large box.
  bool cellsFor(const AxisBox& box, Cells& c) const;
  void fillCells(size_t begin, size_t end);

  const AxisBox* boxList = nullptr;
  size_t boxCount = 0;
  float cell = 1;
  std::vector<Placed> placed;    // per box, as built
  std::vector<uint8_t> isLarge;  // per box, as built
  std::vector<uint32_t> large;   // ascending
  std::vector<uint8_t> isLoose;  // per box: moved since the build
  std::vector<uint32_t> loose;   // in the order they first moved
  std::vector<uint32_t> bucketStart;
  std::vector<uint32_t> items;       // boxes by bucket of their cells, each bucket's in box order
  std::vector<uint64_t> itemCell;    // the cell of each of items
  std::vector<uint64_t> itemKey;     // in box order
  std::vector<uint32_t> itemStart;   // per box: its first item, in box order
  std::vector<uint32_t> itemBucket;  // in box order
  std::vector<float> scratch;
  size_t bucketMask = 0;
};
