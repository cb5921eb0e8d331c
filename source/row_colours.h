// Groups of rows coloured so that no two groups of one colour share a body the rows can move:
// the groups of a colour may then be swept at once, on any number of threads, and give the
// same bits as sweeping them one after another. A body no row moves (the ground, a body
// without mass) keeps its velocity through every row, so any number of groups of a colour may
// touch it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class RowColours {
 public:
  // Colours with a bit each in a body's mask. A group that finds all of them taken by its
  // bodies goes to one more, the overflow, whose groups may share bodies: it is swept on one
  // thread, in its groups' order.
  static constexpr uint32_t kColours = 63;

  // Colours the groups first fit, in their order: group g touches the bodies
  // bodies[start[g], start[g + 1]) (movable[k] nonzero for a body the rows can move). Within a
  // colour the groups keep their order.
  void Colour(const std::vector<uint8_t>& movable, const std::vector<uint32_t>& start,
              const std::vector<unsigned>& bodies);

  // Colours in use, the overflow included when it holds a group.
  uint32_t Count() const { return static_cast<uint32_t>(colourStart.size() - 1); }
  // Whether colour c is the overflow.
  bool IsOverflow(uint32_t c) const { return c == kColours; }
  // The groups of colour c: Order()[Begin(c), End(c)).
  uint32_t Begin(uint32_t c) const { return colourStart[c]; }
  uint32_t End(uint32_t c) const { return colourStart[c + 1]; }
  const std::vector<uint32_t>& Order() const { return order; }
  uint32_t ColourOf(uint32_t group) const { return colourOf[group]; }
  // The first fault of the last colouring of these groups (empty when sound): every group in
  // exactly one colour, in its order, and no two groups of a colour but the overflow sharing a
  // movable body.
  std::string validate(const std::vector<uint8_t>& movable, const std::vector<uint32_t>& start,
                       const std::vector<unsigned>& bodies) const;

 private:
  std::vector<uint64_t> used;  // per body: the colours its groups have taken
  std::vector<uint32_t> colourOf;
  std::vector<uint32_t> colourStart;
  std::vector<uint32_t> order;
  std::vector<uint32_t> scratch;
};
