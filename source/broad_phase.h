// Sort-and-sweep broad phase on the objects' bounding spheres: intervals along world x, mask
// filter, then a filter on world z. Everything is rebuilt on every call. The snapshot's search
// may instead take boxes around the hulls in a grid of cells (BroadPhase::setCellGrid).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "box_grid.h"
#include "math3d.h"

class CollisionComp;
class GameObject;
class ObjectManager;

struct Span {
  float min = 0;
  float max = 0;

  Span() = default;
  Span(float min_, float max_) : min(min_), max(max_) {}
  virtual ~Span() = default;

  // -1 when x lowered the minimum, 1 when it raised the maximum, else 0. Equal values change
  // nothing, so when tracking which point gave an extreme the earliest such point wins.
  int extend(float x) {
    if (x < min) {
      min = x;
      return -1;
    }
    if (x > max) {
      max = x;
      return 1;
    }
    return 0;
  }
  bool operator<(const Span& b) const { return min < b.min; }
};

// Intervals that only touch do not overlap; one inside another, ends included, does.
inline bool overlaps(const Span& a, const Span& b) {
  return std::max(a.min, b.min) < std::min(a.max, b.max);
}

struct ObjectSpan : Span {
  std::string objectName;
  uint32_t groupMask = 0;
  uint32_t collideMask = 0;

  ObjectSpan() = default;
  ObjectSpan(float min_, float max_, std::string name, uint32_t group, uint32_t collide)
      : Span(min_, max_), objectName(std::move(name)), groupMask(group), collideMask(collide) {}
};

// One per object with a collision shape: the objects it may touch. A pair appears only in the
// record of the object that comes first along x.
struct PairRecord {
  std::string name;
  std::vector<std::string> others;
};

// The object's collision shape, as FindComponent<const CollisionComp>("CollisionComp") finds
// it, for the lookups made for every object in every frame.
const CollisionComp* findShape(const GameObject& obj);

// The world axes turned by q, up to the signs of zero coordinates: Rotate(q, axis) for each
// axis with the products by the axis's zero coordinates left out. For finite q those add only
// zeros, so every coordinate's absolute value is that of Rotate's, to the bit.
void turnedAxes(const Quaternion& q, Vector& ax, Vector& ay, Vector& az);

// Each takes the scene lock for its whole run.
std::vector<ObjectSpan> buildSpans(ObjectManager& scene, const Vector& axis);
// Names whose object carries no collision shape are skipped.
std::vector<ObjectSpan> buildSpans(ObjectManager& scene, const std::vector<std::string>& names,
                                   const Vector& axis);
// Records in sorted x order, with the z filter applied.
std::vector<PairRecord> findPairs(ObjectManager& scene);

// The same search on one snapshot of the scene, kept in reusable contiguous arrays so that a
// frame allocates nothing once the buffers have grown. The snapshot also keeps each object's
// pose, so the pair tests read one consistent state without taking the scene lock again.
// Object pointers stay valid because the scene never removes objects and its map keeps
// elements in place.
class BroadPhase {
 public:
  struct Entry {
    float xMin, xMax, zMin, zMax, yMin, yMax;
    uint32_t groupMask, collideMask;
    GameObject* object;
    uint32_t serial;  // the object's
    const CollisionComp* shape;
    QuatVec pose;  // orientation and position at the snapshot
  };

  // Off (at start): the sort and sweep along x on the bounding spheres. On: each shape's hull
  // (and its sphere, when it has one) in a box along the world axes, grown by a margin and kept
  // while the shape stays inside it, the boxes in a grid of cells; a pair must overlap in its
  // boxes as well as pass the sweep's tests, so the pairs are those of the sweep whose hulls
  // are near, in the sweep's order.
  void setCellGrid(bool on) { usingGrid = on; }
  bool cellGrid() const { return usingGrid; }
  // The box entry i had in the last search in the grid.
  const AxisBox& fatBox(size_t entry) const { return fat[keys[entry].entry]; }

  // Takes the scene lock for the snapshot only. With cullHeight, pairs whose spheres are
  // apart along y are left out as well.
  void run(ObjectManager& scene, bool cullHeight = false) {
    capture(scene);
    sweep(cullHeight);
  }
  // The two halves of run: the snapshot under the scene lock, then the search on it.
  void capture(ObjectManager& scene);
  void sweep(bool cullHeight);
  // sweep in its steps, for a caller that runs the chunks on its own loop: beginSweep returns
  // the number of chunks, sweepChunk runs one (any chunks at once), endSweep joins them.
  size_t beginSweep(bool cullHeight);
  // beginSweep in its own steps, each returning the number of chunks of the next (any chunks of
  // one step at once, every one of them before the next step): the boxes fitted, the grid
  // searched cell by cell (when most boxes moved); endSearch returns the sweep's chunks.
  size_t beginFit(bool cullHeight);
  void fitChunk(size_t chunk);
  size_t endFit();
  void searchChunk(size_t chunk);
  size_t endSearch();
  void sweepChunk(size_t chunk);
  void endSweep();

  // Sorted by xMin after run.
  const std::vector<Entry>& entries() const { return entryList; }
  // Partners of entry i, ascending by zMin: partners[begin[i] .. begin[i + 1]). Made by
  // endSweep.
  const uint32_t* partnersBegin(size_t i) const { return partnerList.data() + recordBegin[i]; }
  const uint32_t* partnersEnd(size_t i) const { return partnerList.data() + recordBegin[i + 1]; }

  // The same pairs as each chunk left them, for a caller that reads them without endSweep's
  // join: chunk c holds the pairs of entries [c * kSweepGrain, (c + 1) * kSweepGrain), by
  // entry and then as the partners above; the chunks in turn give every pair in that order.
  struct Pair {
    uint32_t a, b;  // entries, a < b
  };
  static constexpr size_t kSweepGrain = 64;
  const std::vector<Pair>& chunkPairs(size_t chunk) const { return chunkLists[chunk]; }

 private:
  struct Bounds {
    float xMin, xMax, zMin, zMax, yMin, yMax;
    uint32_t groupMask, collideMask;
  };
  struct SortKey {
    float xMin;
    uint32_t entry;
  };
  // What the grid keeps of an entry from search to search: its shape's box in the shape's
  // frame and the margin its box is grown by.
  struct Tracked {
    const GameObject* object;
    const CollisionComp* shape;
    // What of the shape the box was made from: a shape made again in place is boxed again.
    const Vector* hull;
    size_t hullSize;
    float sphereRadius, radius;
    Vector shapeCenter;
    Vector center, half;  // of the box in the shape's frame
    float margin;
    bool fitted;  // fat holds a box for it
    bool sameShape(const GameObject* o, const CollisionComp* s) const;
  };
  void fitBox(size_t i);
  void trackEntries();
  // The grid and each entry's overlapping boxes brought up to the boxes as they are now.
  void updateGrid();
  // The grid's pairs cell by cell, as lists by place along x of the entries' later partners.
  void findCellPairs();
  // Sorts keys along x; equal minima come out as std::sort leaves them.
  void sortKeys();
  bool usingGrid = false;
  bool gridCurrent = false;         // the grid holds fat as it is, and near its overlaps
  bool queryInChunks = false;       // the grid was built again: the sweep's chunks fill near
  bool cellPairs = false;           // the grid was built again and its pairs found cell by cell
  bool nearKept = false;            // near holds every entry's overlaps
  bool keysTied = true;             // the last sort met equal minima (or ones not a number)
  std::vector<uint32_t> refitted;   // in snapshot order
  std::vector<uint8_t> isRefitted;  // by snapshot order, this search
  std::vector<uint32_t> rankOf;     // by snapshot order: the entry's place along x
  std::vector<SortKey> sorting;     // the sort's other buffer
  std::vector<uint32_t> radixCounts;
  BoxGrid grid;
  std::vector<Tracked> tracked;  // by entry
  std::vector<AxisBox> fat;      // by entry
  // By snapshot order: the other entries whose boxes overlap the entry's, in no order.
  std::vector<std::vector<uint32_t>> near;
  // The grid's pairs by chunk of buckets (the large boxes' in the last), each by its entries'
  // places along x, the first one's first; then by place along x: entry i's later partners are
  // forward[forwardStart[i] .. forwardStart[i + 1]).
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> cellPairLists;
  std::vector<uint32_t> forward, forwardStart, scratch;
  std::vector<uint8_t> isLargeBox;
  // The scene's objects in its map's order, as its layout was when they were visited; each
  // one's shape, and its entry's place, this snapshot.
  std::vector<GameObject*> inScene;
  uint64_t sceneLayout = ~uint64_t{0};
  std::vector<const CollisionComp*> shapeOfScene;
  std::vector<uint32_t> placeOfScene;
  bool cullingHeight = false;
  size_t sweepChunks = 0;
  std::vector<Entry> entryList, captured;
  std::vector<SortKey> keys;
  std::vector<Bounds> bounds;
  std::vector<uint32_t> recordBegin;
  std::vector<uint32_t> partnerList;
  std::vector<std::vector<Pair>> chunkLists;      // per chunk of entries
  std::vector<std::vector<uint32_t>> chunkFound;  // per chunk: an entry's partners as found
};
