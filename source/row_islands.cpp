// Islands of rows: union-find over the movable bodies, then a stable counting sort.
#include "row_islands.h"

#include <algorithm>
#include <numeric>

#include "engine_assert.h"

// Finds the representative of a body's set, pointing each visited body at its grandparent to
// shorten later walks. With the chain 3, 2, 1, 0, a call for 3 sets parent[3] to 1 and ends at 0.
unsigned RowIslands::root(unsigned k) {
  while (parent[k] != k) {
    parent[k] = parent[parent[k]];
    k = parent[k];
  }
  return k;
}

// Needs the unions finished: two movable bodies of a group then share a root, so looking at the
// first is enough.
uint32_t RowIslands::islandOf(const std::vector<uint8_t>& movable, const Bodies& bodies) {
  uint32_t* slot;
  if (movable[bodies.a])
    slot = &islandOfRoot[root(bodies.a)];
  else if (movable[bodies.b])
    slot = &islandOfRoot[root(bodies.b)];
  else
    slot = &staticIsland;
  if (*slot == kNone) {
    *slot = static_cast<uint32_t>(islands.size());
    // The slot points into islandOfRoot or at staticIsland, so growing this vector leaves it
    // valid.
    islands.push_back({0, 0, 0, 0});
  }
  return *slot;
}

void RowIslands::Group(const std::vector<uint8_t>& movable, const std::vector<Bodies>& pairs,
                       const std::vector<Bodies>& joints) {
  const size_t n = movable.size();
  parent.resize(n);
  std::iota(parent.begin(), parent.end(), 0u);
  for (const std::vector<Bodies>* list : {&pairs, &joints})
    for (const Bodies& g : *list) {
      // An immovable body must not link its neighbours, or all boxes resting on one ground would
      // form a single island.
      if (!movable[g.a] || !movable[g.b]) continue;
      const unsigned ra = root(g.a), rb = root(g.b);
      // The smaller root wins, so a parent's index never exceeds its child's and no cycle can
      // form.
      if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
    }

  islandOfRoot.assign(n, kNone);
  staticIsland = kNone;
  islands.clear();
  pairIsland.resize(pairs.size());
  jointIsland.resize(joints.size());
  for (size_t k = 0; k < pairs.size(); ++k) {
    pairIsland[k] = islandOf(movable, pairs[k]);
    // Until the ranges are laid out, the end fields serve as counters.
    ++islands[pairIsland[k]].pairEnd;
  }
  for (size_t k = 0; k < joints.size(); ++k) {
    jointIsland[k] = islandOf(movable, joints[k]);
    ++islands[jointIsland[k]].jointEnd;
  }
  // Counts to ranges, then every group into its island's range in list order.
  uint32_t pairAt = 0, jointAt = 0;
  // Pair counts of 2 and 3 give begins 0 and 2. Each end restarts at its begin as a write cursor,
  // and the fill below brings them to 2 and 5.
  for (Island& island : islands) {
    island.pairBegin = pairAt;
    pairAt += island.pairEnd;
    island.pairEnd = island.pairBegin;
    island.jointBegin = jointAt;
    jointAt += island.jointEnd;
    island.jointEnd = island.jointBegin;
  }
  pairOrder.resize(pairs.size());
  jointOrder.resize(joints.size());
  for (uint32_t k = 0; k < pairs.size(); ++k) pairOrder[islands[pairIsland[k]].pairEnd++] = k;
  for (uint32_t k = 0; k < joints.size(); ++k) jointOrder[islands[jointIsland[k]].jointEnd++] = k;

  bySize.resize(islands.size());
  std::iota(bySize.begin(), bySize.end(), 0u);
  // Islands of equal size are ordered by index, so the result is fixed although std::sort is not
  // stable.
  const auto size = [&](uint32_t i) {
    const Island& s = islands[i];
    return (s.pairEnd - s.pairBegin) + (s.jointEnd - s.jointBegin);
  };
  // std::sort, not std::stable_sort: the latter takes a buffer from the heap each time.
  std::sort(bySize.begin(), bySize.end(),
            [&](uint32_t x, uint32_t y) { return size(x) != size(y) ? size(x) > size(y) : x < y; });
  ENGINE_ASSERT(validate(movable, pairs, joints).empty(),
                "a group in no island or in two, or a movable body in two islands");
}
