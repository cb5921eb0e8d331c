// The rows of a step sorted into islands: groups of rows that share no body a row can move.
// A body no row moves (the ground, a body without mass) keeps its velocity through every row,
// so islands joined only through it are apart, and sweeping each island in its rows' order,
// one after another or side by side, gives what sweeping all rows in their order gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class RowIslands {
 public:
  // The two bodies of a group of rows.
  struct Bodies {
    unsigned a, b;
  };
  // An island's groups: [begin, end) of PairOrder() and of JointOrder().
  struct Island {
    uint32_t pairBegin, pairEnd, jointBegin, jointEnd;
  };

  // Groups the contact pairs and the joint rows by the movable bodies they share (movable[k]
  // nonzero for a body the rows can move). Rows that move no body at all make one island of
  // their own. Every island keeps its groups in their order in the lists.
  void Group(const std::vector<uint8_t>& movable, const std::vector<Bodies>& pairs,
             const std::vector<Bodies>& joints);

  const std::vector<Island>& Islands() const { return islands; }
  // The islands by their size, largest first: the order in which to hand them out.
  const std::vector<uint32_t>& BySize() const { return bySize; }
  const std::vector<uint32_t>& PairOrder() const { return pairOrder; }
  const std::vector<uint32_t>& JointOrder() const { return jointOrder; }
  // The first fault of the last grouping of these lists (empty when sound): every group in
  // exactly one island, in its order, and no movable body in two islands.
  std::string validate(const std::vector<uint8_t>& movable, const std::vector<Bodies>& pairs,
                       const std::vector<Bodies>& joints) const;

 private:
  static constexpr uint32_t kNone = ~0u;

  unsigned root(unsigned k);
  // The island of a group, numbered in order of first sight.
  uint32_t islandOf(const std::vector<uint8_t>& movable, const Bodies& bodies);

  std::vector<unsigned> parent;
  std::vector<uint32_t> islandOfRoot;
  uint32_t staticIsland = kNone;
  std::vector<uint32_t> pairIsland, jointIsland;
  std::vector<Island> islands;
  std::vector<uint32_t> bySize;
  std::vector<uint32_t> pairOrder, jointOrder;
};
